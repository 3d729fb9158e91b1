# sitecustomize.py - for the coverage run alone (tests/coverage/run.sh puts it on PYTHONPATH): measures
# the kestro decoder inside sigrok-cli's embedded Python, in the decoder's own thread too. Elsewhere,
# and without KESTRO_DECODER_COVERAGE, it does nothing.
import os
import sys

if 'sigrokdecode' in sys.builtin_module_names and os.environ.get('KESTRO_DECODER_COVERAGE'):
    import importlib.abc
    import importlib.machinery
    import threading

    import coverage

    _cov = coverage.Coverage(data_file=os.environ['KESTRO_DECODER_COVERAGE'], data_suffix=True, branch=True,
                             include=['*/kestro/pd.py', '*/kestro/__init__.py'])
    _cov.start()

    class _DecodeTraced(importlib.abc.MetaPathFinder):
        '''libsigrokdecode runs decode() in a thread of its own, which Python's threading never
        started, so coverage's tracer is not there: decode() sets it, as threading does for a new
        thread, and saves what was measured when it ends (sigrok-cli may abort at exit).'''

        def find_spec(self, name, path, target=None):
            if name != 'kestro.pd':
                return None
            found = importlib.machinery.PathFinder.find_spec(name, path)
            if found is None:
                return None
            load = found.loader.exec_module

            def exec_module(module):
                load(module)
                decode = module.Decoder.decode

                def traced(self):
                    if threading._trace_hook is not None:  # coverage's, which threading gives a new thread
                        sys.settrace(threading._trace_hook)
                    try:
                        return decode(self)
                    finally:
                        _cov.save()

                module.Decoder.decode = traced

            found.loader.exec_module = exec_module
            return found

    sys.meta_path.insert(0, _DecodeTraced())
