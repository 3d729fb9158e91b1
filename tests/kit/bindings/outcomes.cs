// outcomes.cs - Kestro.Call on each request of outcomes.table (its path the argument), each outcome a line.
using System;
using System.IO;
using System.Linq;

public static class Outcomes
{
    static string Hex(byte[] bytes)
    {
        return bytes.Length == 0 ? "-" : BitConverter.ToString(bytes).Replace('-', ' ');
    }

    public static int Main(string[] args)
    {
        foreach (string line in File.ReadAllLines(args[0])) {
            if (line.StartsWith("#") || line.Trim() == "")
                continue;
            byte[] request = line.Split('|')[0].Split(new[] {' '}, StringSplitOptions.RemoveEmptyEntries)
                                 .Select(b => Convert.ToByte(b, 16)).ToArray();
            KestroOutcome o = Kestro.Call(request);
            Console.WriteLine("result {0} status {1} phase {2} data {3} kept {4} known {5} raw {6}", (int)o.Result,
                              (int)o.Status, (int)o.Phase, Hex(o.Data), Hex(o.Kept), o.KeptKnown ? 1 : 0,
                              Hex(o.Raw.Take(12).ToArray()));
        }
        return 0;
    }
}
