#pragma once

// The registry as the monitor uses it, over this desktop's files: the
// application profile is an INI file under the user's configuration folder
// ($XDG_CONFIG_HOME, default ~/.config), and the per-user Run key is the
// folder of autostart entries there, a value being the entry of its name
// with the value's text as its Exec line and, when the value names a program
// by its absolute path, that program's folder as its Path line (the folder
// the desktop starts it in). No other key exists.

#include "Win32.h"

#include <QString>

struct HKEY__;
typedef HKEY__ *HKEY;
typedef HKEY *PHKEY;
typedef DWORD REGSAM;

#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(uintptr_t(0x80000001)))
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_DWORD 4
#define ERROR_MORE_DATA 234

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Every value of the Run key reads as a REG_SZ; lpData null asks for the size
// alone. A value that does not fit gives ERROR_MORE_DATA and the size needed.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD *lpReserved, DWORD *lpType, BYTE *lpData,
                      DWORD *lpcbData);
// Only REG_SZ and REG_EXPAND_SZ can be stored; cbData counts bytes with the
// terminating zero.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                    DWORD cbData);
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
LONG RegCloseKey(HKEY hKey);

namespace orvento {
// The user's configuration folder.
QString configHome();
// A file of the configuration folder that is read as absent when it is no
// readable regular file or larger than any file of ours can be.
bool readSmallFile(const QString &path, QByteArray &contents);
// Profile values of an INI file: section and value names without regard to
// letter case; a missing file, section or value gives false.
bool readProfileValue(const QString &file, const QString &section, const QString &entry, QString &value);
// Rewrites the file (its folder made when needed) with the value set and
// every other line as it was; a file that is there but cannot be read is
// left alone. A value that would not read back the same as plain text is
// written in double quotes. A write that fails keeps the old file.
bool writeProfileValue(const QString &file, const QString &section, const QString &entry, const QString &value);
} // namespace orvento
