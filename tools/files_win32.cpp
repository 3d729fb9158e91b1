// files_win32.cpp - file identity, cutting back and replacing, on Windows.
#include "files.h"

#include <windows.h>

#include <cctype>

namespace files {

// Wraps the Win32 file calls behind plain results: an identity to compare, or true or false for
// success. An existing file is known by its volume and index, so two spellings of one path match;
// what cannot be opened or queried falls back to its lower-cased full path. Each function opens
// and closes its own handle, and no state is shared.
Identity identify(const std::string &path)
{
    Identity id;
    // Access 0 and backup semantics: the file's identity without reading it, a folder's too.
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(file, &info)) {
            id.exists = true;
            id.volume = info.dwVolumeSerialNumber;
            // Widened before the shift, since a 32-bit value cannot be shifted by 32: high 1, low
            // 2 gives 0x100000002.
            id.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        }
        CloseHandle(file);
        if (id.exists)
            return id;
    }
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // A result that did not fit returns the size needed, not a length, so the path then stays as
    // given.
    id.name = length > 0 && length < sizeof full ? std::string(full, length) : path;
    for (char &c : id.name) // Windows' names differ by case alone
        c = char(std::tolower((unsigned char)c));
    return id;
}

// A missing file fails rather than being created.
bool truncate_to(const char *path, long size)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool cut = SetFilePointer(file, LONG(size), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
                     SetEndOfFile(file);
    // CloseHandle comes first so that the handle is closed even where the cut failed.
    return CloseHandle(file) && cut;
}

bool append(const std::string &path, const std::string &text)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD wrote = 0;
    // A short write counts as failure.
    const bool written = SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
                         WriteFile(file, text.data(), DWORD(text.size()), &wrote, nullptr) && wrote == text.size();
    return CloseHandle(file) && written;
}

bool replace(const std::string &from, const std::string &to)
{
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    // Windows 95, 98 and ME export MoveFileExA but do not carry it out.
    if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED)
        return false;
    // MoveFileA will not overwrite, so the old file must go first; for a moment neither stands
    // under that name.
    DeleteFileA(to.c_str());
    return MoveFileA(from.c_str(), to.c_str()) != 0;
}

} // namespace files
