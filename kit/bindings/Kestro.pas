{ Kestro.pas - the Kestro library for Delphi and Free Pascal: fm_kestro, its result, status and
  phase values, and a helper that makes one call. The values are kestro.h's; a test holds every
  binding to that header. A 32-bit program loads the 32-bit Kestro.dll, a 64-bit one the 64-bit DLL. }
unit Kestro;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$SCOPEDENUMS ON}

interface

const
  BufferSize = 256; { holds any request, its date stamp, and any reply }
  {$IFDEF MSWINDOWS}
  KestroLibrary = 'Kestro.dll';
  {$ELSE}
  KestroLibrary = 'Kestro'; { libKestro.so }
  {$ENDIF}

type
  KestroResult = (
    Ok = 0,           { reply received, checksum agrees }
    SendLength1 = 1,  { device not ready for the first length byte }
    SendLength2 = 2,  { device not ready for the second length byte }
    SendByte = 3,     { device not ready for a request byte }
    SendChecksum = 4, { device not ready for the checksum byte }
    SendDone = 5,     { device not ready again after the checksum }
    RecvLength = 6,   { a reply length byte did not come }
    RecvByte = 7,     { a reply byte did not come }
    RecvChecksum = 8  { checksum byte missing (status 2) or wrong (status 4) }
  );
  { buffer[1] after a failed call }
  KestroStatus = (
    SendTimeout = 1, { the device did not take a byte of the request in time }
    RecvTimeout = 2, { a byte of the reply did not come in time }
    BadChecksum = 4  { the reply's checksum is wrong }
  );
  { buffer[2] with RecvTimeout: the reply phase that stopped }
  KestroPhase = (
    Length = 1,
    Bytes = 2,
    Checksum = 3
  );

  { One call's outcome. On success Data is the reply. After a failure Kept holds the bytes the
    library kept where the buffer says how many (KeptKnown): the request after its command code
    after SendTimeout, the request from its third byte after a missing length byte. After a missing
    reply byte or checksum, or a wrong checksum, the buffer no longer says how many reply bytes
    came: KeptKnown is False, Kept is empty, and Raw (always the whole buffer) holds them from index
    3 (RecvTimeout) or 2 (BadChecksum). Status and Phase hold 0 where they do not apply. }
  KestroOutcome = record
    Result: KestroResult;
    Status: KestroStatus;
    Phase: KestroPhase;
    Data: array of Byte;
    Kept: array of Byte;
    KeptKnown: Boolean;
    Raw: array of Byte;
  end;

{$IFDEF MSWINDOWS}
function fm_kestro(buffer: PByte): Integer; stdcall; external KestroLibrary name 'fm_kestro';
{$ELSE}
function fm_kestro(buffer: PByte): Integer; cdecl; external KestroLibrary name 'fm_kestro';
{$ENDIF}

{ Sends one request (command code first, 1 to 255 bytes) and reads the reply. }
function KestroCall(const request: array of Byte): KestroOutcome;

implementation

uses SysUtils;

function KestroCall(const request: array of Byte): KestroOutcome;
var
  buffer: array[0..BufferSize - 1] of Byte;
  n, from, count, i: Integer;
begin
  Result := Default(KestroOutcome); { zeroes the record, its dynamic arrays included, safely }
  if (System.Length(request) < 1) or (System.Length(request) > 255) then
    raise EArgumentException.Create('a request holds 1 to 255 bytes, command code first');
  FillChar(buffer, SizeOf(buffer), 0);
  buffer[0] := System.Length(request);
  for i := 0 to High(request) do
    buffer[1 + i] := request[i];
  Result.Result := KestroResult(fm_kestro(@buffer[0]));
  SetLength(Result.Raw, BufferSize);
  for i := 0 to BufferSize - 1 do
    Result.Raw[i] := buffer[i];
  Result.KeptKnown := True;
  if Result.Result = KestroResult.Ok then
  begin
    SetLength(Result.Data, buffer[0]);
    for i := 0 to buffer[0] - 1 do
      Result.Data[i] := buffer[2 + i];
    Exit;
  end;
  Result.Status := KestroStatus(buffer[1]);
  if Result.Status = KestroStatus.RecvTimeout then
    Result.Phase := KestroPhase(buffer[2]);
  { N as the library sent it: a dated command's stamp adds six, and the length byte wraps. }
  n := System.Length(request);
  if (request[0] = $22) or (request[0] = $70) or (request[0] = $71) or (request[0] = $72) then
    n := (n + 6) and $FF;
  from := 2;
  count := 0;
  if Result.Status = KestroStatus.SendTimeout then
    count := n - 1
  else if (Result.Status = KestroStatus.RecvTimeout) and (Result.Phase = KestroPhase.Length) then
  begin
    from := 3;
    count := n - 2;
  end
  else
    Result.KeptKnown := False; { a reply cut short or with a wrong checksum: see Raw }
  if count < 0 then
    count := 0;
  SetLength(Result.Kept, count);
  for i := 0 to count - 1 do
    Result.Kept[i] := buffer[from + i];
end;

end.
