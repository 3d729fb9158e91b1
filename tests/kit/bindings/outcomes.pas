{ outcomes.pas - KestroCall on each request of outcomes.table (its path the argument), each outcome a line. }
program outcomes;

{$MODE DELPHI}

uses Kestro, SysUtils, Classes;

function Hex(const bytes: array of Byte; count: Integer): string;
var
  i: Integer;
begin
  Result := '';
  for i := 0 to count - 1 do
    Result := Result + IntToHex(bytes[i], 2) + ' ';
  if Result = '' then
    Result := '- ';
  SetLength(Result, System.Length(Result) - 1);
end;

var
  table: TStringList;
  line, text: string;
  request: array of Byte;
  o: KestroOutcome;
  i: Integer;
begin
  table := TStringList.Create;
  table.LoadFromFile(ParamStr(1));
  for line in table do
  begin
    if (line = '') or (line[1] = '#') then
      continue;
    text := Trim(Copy(line, 1, Pos('|', line) - 1));
    SetLength(request, (System.Length(text) + 1) div 3);
    for i := 0 to High(request) do
      request[i] := StrToInt('$' + Copy(text, 3 * i + 1, 2));
    o := KestroCall(request);
    WriteLn(Format('result %d status %d phase %d data %s kept %s known %d raw %s',
                   [Ord(o.Result), Ord(o.Status), Ord(o.Phase), Hex(o.Data, System.Length(o.Data)),
                    Hex(o.Kept, System.Length(o.Kept)), Ord(o.KeptKnown), Hex(o.Raw, 12)]));
  end;
  table.Free;
end.
