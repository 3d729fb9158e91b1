##
## kestro - a sigrok protocol decoder for the Kestro device's request and reply frames, as
## `kestro --vcd` writes them.
##

'''
Annotates a Kestro exchange on the parallel port bus: each byte by its role in
the request frame (two length bytes, command code, parameters, the date stamp of
the dated commands, checksum) and in the reply frame (L1, L2 with the reply
length rule, reply bytes, checksum), and one summary per exchange with the
library's result code, also where a frame stops short because a wait timed out.

Channels, named as `kestro --vcd` names them: strobe (one pulse per data byte),
d0 to d7, host_to_device, frame_start, and optionally status7_write_ready and
status5_read_ready. The dump ends with one more strobe pulse marked
frame_start without a turn of direction: the end of the capture.
'''

from .pd import Decoder
