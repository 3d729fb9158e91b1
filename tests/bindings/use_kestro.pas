{ use_kestro.pas - the Pascal binding as a host uses it: two calls through KestroCall, each outcome a line. }
program use_kestro;

{$MODE DELPHI}

uses Kestro, SysUtils;

var
  echo, bad: KestroOutcome;
begin
  echo := KestroCall([$41, $05]);
  WriteLn(Format('result %d data %.2X %.2X', [Ord(echo.Result), echo.Data[0], echo.Data[1]]));
  bad := KestroCall([$41, $06]);
  WriteLn(Format('result %d status %d kept %.2X %.2X', [Ord(bad.Result), Ord(bad.Status), bad.Kept[0], bad.Kept[1]]));
  if (bad.Result = KestroResult.RecvChecksum) and (bad.Status = KestroStatus.BadChecksum) then
    ExitCode := 0
  else
    ExitCode := 1;
end.
