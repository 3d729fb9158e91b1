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

' One call's outcome. On success Data is the reply; after a failure Kept is the rest of the buffer as
' the library left it, from the index its status names (2, or 3 with RecvTimeout).
Public Type KestroOutcome
    Result As KestroResult
    Status As KestroStatus
    Phase As KestroPhase
    Data() As Byte
    Kept() As Byte
End Type

' Pass the first element of a 256-byte array: fm_kestro(buffer(0)).
Public Declare Function fm_kestro Lib "Kestro.dll" (ByRef buffer As Byte) As Long

' Sends one request (command code first, 1 to 255 bytes) and reads the reply.
Public Function KestroCall(request() As Byte) As KestroOutcome
    Dim buffer(0 To BufferSize - 1) As Byte
    Dim n As Long, i As Long, from As Long
    n = UBound(request) - LBound(request) + 1
    If n < 1 Or n > 255 Then Err.Raise 5, "Kestro", "a request holds 1 to 255 bytes, command code first"
    buffer(0) = n
    For i = 0 To n - 1
        buffer(1 + i) = request(LBound(request) + i)
    Next i
    KestroCall.Result = fm_kestro(buffer(0))
    If KestroCall.Result = Ok Then
        ReDim KestroCall.Data(0 To buffer(0) - 1)
        For i = 0 To buffer(0) - 1
            KestroCall.Data(i) = buffer(2 + i)
        Next i
        Exit Function
    End If
    KestroCall.Status = buffer(1)
    from = 2
    If KestroCall.Status = RecvTimeout Then
        KestroCall.Phase = buffer(2)
        from = 3
    End If
    ReDim KestroCall.Kept(0 To BufferSize - 1 - from)
    For i = from To BufferSize - 1
        KestroCall.Kept(i - from) = buffer(i)
    Next i
End Function
