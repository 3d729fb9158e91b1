// use_kestro.cs - the C# binding as a host uses it: two calls through Kestro.Call, each outcome a line.
using System;

public static class UseKestro
{
    static string Hex(byte[] bytes, int count)
    {
        return BitConverter.ToString(bytes, 0, Math.Min(count, bytes.Length)).Replace('-', ' ');
    }

    public static int Main()
    {
        KestroOutcome echo = Kestro.Call(0x41, 0x05);
        Console.WriteLine("result {0} data {1}", (int)echo.Result, Hex(echo.Data, echo.Data.Length));
        KestroOutcome stalled = Kestro.Call(0x42, 0x01, 0x02);
        Console.WriteLine("result {0} status {1} kept {2} ({3} bytes)", (int)stalled.Result, (int)stalled.Status,
                          Hex(stalled.Kept, stalled.Kept.Length), stalled.Kept.Length);
        KestroOutcome bad = Kestro.Call(0x41, 0x06);
        Console.WriteLine("result {0} status {1} kept ({2} bytes, known {3}) raw {4}", (int)bad.Result,
                          (int)bad.Status, bad.Kept.Length, bad.KeptKnown, Hex(bad.Raw, 4));
        return bad.Result == KestroResult.RecvChecksum && bad.Status == KestroStatus.BadChecksum ? 0 : 1;
    }
}
