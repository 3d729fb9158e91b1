Attribute VB_Name = "Kestro"
' Kestro.bas - the Kestro library for VB6: fm_kestro, its result, status and phase values, and a helper
' that makes one call. The values are kestro.h's; a test holds every binding to that header. No VB6
' compiler runs where Kestro is built, so this module is checked for its values, never compiled there.
' VB6 programs are 32-bit: they load the 32-bit Kestro.dll.
Option Explicit

Public Const BufferSize As Long = 256 ' holds any request, its date stamp, and any reply

Public Enum KestroResult
    Ok = 0           ' reply received, checksum agrees
    SendLength1 = 1  ' device not ready for the first length byte
    SendLength2 = 2  ' device not ready for the second length byte
    SendByte = 3     ' device not ready for a request byte
    SendChecksum = 4 ' device not ready for the checksum byte
    SendDone = 5     ' device not ready again after the checksum
    RecvLength = 6   ' a reply length byte did not come
    RecvByte = 7     ' a reply byte did not come
    RecvChecksum = 8 ' checksum byte missing (status 2) or wrong (status 4)
End Enum

' buffer(1) after a failed call.
Public Enum KestroStatus
    SendTimeout = 1 ' the device did not take a byte of the request in time
    RecvTimeout = 2 ' a byte of the reply did not come in time
    BadChecksum = 4 ' the reply's checksum is wrong
End Enum

' buffer(2) with RecvTimeout: the reply phase that stopped.
Public Enum KestroPhase
    Length = 1
    Bytes = 2
    Checksum = 3
End Enum

' One call's outcome. On success Data is the reply. After a failure Kept holds the bytes the library
' kept where the buffer says how many (KeptKnown): the request after its command code after
' SendTimeout, the request from its third byte after a missing length byte. After a missing reply
' byte or checksum, or a wrong checksum, the buffer no longer says how many reply bytes came:
' KeptKnown is False, Kept is empty, and Raw (always the whole buffer) holds them from index 3
' (RecvTimeout) or 2 (BadChecksum).
Public Type KestroOutcome
    Result As KestroResult
    Status As KestroStatus
    Phase As KestroPhase
    Data() As Byte
    Kept() As Byte
    KeptKnown As Boolean
    Raw() As Byte
End Type

' Pass the first element of a 256-byte array: fm_kestro(buffer(0)).
Public Declare Function fm_kestro Lib "Kestro.dll" (ByRef buffer As Byte) As Long

' Sends one request (command code first, 1 to 255 bytes) and reads the reply.
Public Function KestroCall(request() As Byte) As KestroOutcome
    Dim buffer(0 To BufferSize - 1) As Byte
    Dim n As Long, i As Long, from As Long, count As Long, code As Long
    n = UBound(request) - LBound(request) + 1
    If n < 1 Or n > 255 Then Err.Raise 5, "Kestro", "a request holds 1 to 255 bytes, command code first"
    buffer(0) = n
    For i = 0 To n - 1
        buffer(1 + i) = request(LBound(request) + i)
    Next i
    KestroCall.Result = fm_kestro(buffer(0))
    ReDim KestroCall.Raw(0 To BufferSize - 1)
    For i = 0 To BufferSize - 1
        KestroCall.Raw(i) = buffer(i)
    Next i
    KestroCall.KeptKnown = True
    If KestroCall.Result = Ok Then
        If buffer(0) > 0 Then ReDim KestroCall.Data(0 To buffer(0) - 1)
        For i = 0 To buffer(0) - 1
            KestroCall.Data(i) = buffer(2 + i)
        Next i
        Exit Function
    End If
    KestroCall.Status = buffer(1)
    If KestroCall.Status = RecvTimeout Then KestroCall.Phase = buffer(2)
    ' N as the library sent it: a dated command's stamp adds six, and the length byte wraps.
    code = request(LBound(request))
    If code = &H22 Or code = &H70 Or code = &H71 Or code = &H72 Then n = (n + 6) And &HFF
    from = 2
    count = 0
    If KestroCall.Status = SendTimeout Then
        count = n - 1
    ElseIf KestroCall.Status = RecvTimeout And KestroCall.Phase = Length Then
        from = 3
        count = n - 2
    Else
        KestroCall.KeptKnown = False ' a reply cut short or with a wrong checksum: see Raw
    End If
    If count > 0 Then
        ReDim KestroCall.Kept(0 To count - 1)
        For i = 0 To count - 1
            KestroCall.Kept(i) = buffer(from + i)
        Next i
    End If
End Function
