{ use_kestro.pas - the Pascal binding as a host uses it: two calls through KestroCall, each outcome a line. }
program use_kestro;

{$MODE DELPHI}

uses Kestro, SysUtils;

var
  echo, stalled, bad: KestroOutcome;
begin
  echo := KestroCall([$41, $05]);
  WriteLn(Format('result %d data %.2X %.2X', [Ord(echo.Result), echo.Data[0], echo.Data[1]]));
  stalled := KestroCall([$42, $01, $02]);
  WriteLn(Format('result %d status %d kept %.2X %.2X (%d bytes)', [Ord(stalled.Result), Ord(stalled.Status),
                 stalled.Kept[0], stalled.Kept[1], Length(stalled.Kept)]));
  bad := KestroCall([$41, $06]);
  WriteLn(Format('result %d status %d kept (%d bytes, known %s) raw %.2X %.2X %.2X %.2X',
                 [Ord(bad.Result), Ord(bad.Status), Length(bad.Kept), BoolToStr(bad.KeptKnown, 'True', 'False'),
                  bad.Raw[0], bad.Raw[1], bad.Raw[2], bad.Raw[3]]));
  if (bad.Result = KestroResult.RecvChecksum) and (bad.Status = KestroStatus.BadChecksum) then
    ExitCode := 0
  else
    ExitCode := 1;
end.
