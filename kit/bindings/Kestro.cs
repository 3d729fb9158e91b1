// Kestro.cs - the Kestro library for C#: fm_kestro, its result, status and phase values, and a helper
// that makes one call. The values are kestro.h's; a test holds every binding to that header.
// A 32-bit program loads the 32-bit Kestro.dll, a 64-bit one the 64-bit DLL (x86 or x64 in the
// project's platform target, not AnyCPU, so that the right one is loaded).
using System;
using System.Runtime.InteropServices;

public enum KestroResult
{
    Ok = 0,           // reply received, checksum agrees
    SendLength1 = 1,  // device not ready for the first length byte
    SendLength2 = 2,  // device not ready for the second length byte
    SendByte = 3,     // device not ready for a request byte
    SendChecksum = 4, // device not ready for the checksum byte
    SendDone = 5,     // device not ready again after the checksum
    RecvLength = 6,   // a reply length byte did not come
    RecvByte = 7,     // a reply byte did not come
    RecvChecksum = 8, // checksum byte missing (status 2) or wrong (status 4)
}

// buffer[1] after a failed call.
public enum KestroStatus
{
    SendTimeout = 1, // the device did not take a byte of the request in time
    RecvTimeout = 2, // a byte of the reply did not come in time
    BadChecksum = 4, // the reply's checksum is wrong
}

// buffer[2] with RecvTimeout: the reply phase that stopped.
public enum KestroPhase
{
    Length = 1,
    Bytes = 2,
    Checksum = 3,
}

// One call's outcome. On success Data is the reply. After a failure Kept holds the bytes the
// library kept where the buffer says how many (KeptKnown): the request after its command code after
// SendTimeout, the request from its third byte after a missing length byte. After a missing reply
// byte or checksum, or a wrong checksum, the buffer no longer says how many reply bytes came:
// KeptKnown is false, Kept is empty, and Raw (always the whole buffer) holds them from index 3
// (RecvTimeout) or 2 (BadChecksum).
public sealed class KestroOutcome
{
    public KestroResult Result;
    public KestroStatus Status; // 0 on success
    public KestroPhase Phase;   // 0 unless Status is RecvTimeout
    public byte[] Data = new byte[0];
    public byte[] Kept = new byte[0];
    public bool KeptKnown = true;
    public byte[] Raw = new byte[0];
}

public static class Kestro
{
    public const int BufferSize = 256; // holds any request, its date stamp, and any reply

    [DllImport("Kestro.dll", CallingConvention = CallingConvention.StdCall)]
    public static extern int fm_kestro([In, Out] byte[] buffer);

    // Sends one request (command code first, 1 to 255 bytes) and reads the reply.
    public static KestroOutcome Call(params byte[] request)
    {
        if (request == null || request.Length < 1 || request.Length > 255)
            throw new ArgumentException("a request holds 1 to 255 bytes, command code first");
        byte[] buffer = new byte[BufferSize];
        buffer[0] = (byte)request.Length;
        Array.Copy(request, 0, buffer, 1, request.Length);
        KestroOutcome outcome = new KestroOutcome();
        outcome.Result = (KestroResult)fm_kestro(buffer);
        outcome.Raw = (byte[])buffer.Clone();
        if (outcome.Result == KestroResult.Ok) {
            outcome.Data = new byte[buffer[0]];
            Array.Copy(buffer, 2, outcome.Data, 0, buffer[0]);
            return outcome;
        }
        outcome.Status = (KestroStatus)buffer[1];
        // N as the library sent it: a dated command's stamp adds six, and the length byte wraps.
        byte code = request[0];
        int n = (request.Length + (code == 0x22 || code == 0x70 || code == 0x71 || code == 0x72 ? 6 : 0)) & 0xFF;
        if (outcome.Status == KestroStatus.RecvTimeout)
            outcome.Phase = (KestroPhase)buffer[2];
        int from = 2, count = 0;
        if (outcome.Status == KestroStatus.SendTimeout)
            count = Math.Max(n - 1, 0);
        else if (outcome.Phase == KestroPhase.Length)
            { from = 3; count = Math.Max(n - 2, 0); }
        else
            outcome.KeptKnown = false; // a reply cut short or with a wrong checksum: see Raw
        outcome.Kept = new byte[count];
        Array.Copy(buffer, from, outcome.Kept, 0, count);
        return outcome;
    }
}
