#include "Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QTextCodec>

#include <QtDebug>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// Far larger than any profile or autostart entry, also one kept by hand with
// long comments; a bigger file is not read at all, and never replaced.
const qint64 kMaxFileSize = 1024 * 1024;
const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The one key that can be opened: the Run key, for reading or for writing.
struct RunKey
{
    REGSAM access;
};
RunKey runKeyForReading{KEY_READ};
RunKey runKeyForWriting{KEY_WRITE};

RunKey *runKey(HKEY hKey)
{
    auto *key = reinterpret_cast<RunKey *>(hKey);
    return key == &runKeyForReading || key == &runKeyForWriting ? key : nullptr;
}

// ERROR_SUCCESS for the Run key opened for writing.
LONG checkWritable(HKEY hKey)
{
    const RunKey *key = runKey(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    return key->access == KEY_WRITE ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

QString autostartFolder()
{
    return orvento::configHome() + QStringLiteral("/autostart");
}

// The entry of a value: its name must be a plain file name.
bool entryPath(LPCWSTR lpValueName, QString &path)
{
    const QString name = lpValueName ? QString::fromWCharArray(lpValueName) : QString();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    path = autostartFolder() + QLatin1Char('/') + name + QStringLiteral(".desktop");
    return true;
}

// The text as UTF-8 without zero bytes, or nothing.
bool decodeText(const QByteArray &bytes, QString &text)
{
    if (bytes.contains('\0'))
        return false;
    QTextCodec::ConverterState state;
    text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // A sequence cut off at the end counts as invalid too.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// A desktop entry's string value as written in the file, and back.
QString unescapeString(const QString &raw)
{
    QString out;
    for (int i = 0; i < raw.size(); ++i) {
        if (raw[i] != QLatin1Char('\\') || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        const QChar next = raw[++i];
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default: out += QLatin1Char('\\'); out += next; break;
        }
    }
    return out;
}
// The backslash escapes that both the desktop entry and the profile use:
// '\\', line feed and carriage return, and '"' where `quote` is given.
QString escapeString(const QString &text, bool quote = false)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || (quote && c == QLatin1Char('"')))
            out += QLatin1Char('\\') + QString(c);
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

// The Exec line's quoting: inside double quotes, '"', '`', '$' and '\' are
// preceded by a backslash; anywhere, a literal '%' is written "%%", as a
// single one starts a field code. The Run value keeps the quotes themselves.
QString execToValue(const QString &exec)
{
    QString out;
    bool quoted = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        const bool last = i + 1 == exec.size();
        if (c == QLatin1Char('%') && !last && exec[i + 1] == QLatin1Char('%'))
            ++i;
        else if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (quoted && c == QLatin1Char('\\') && !last)
            ++i;
        out += exec[i];
    }
    return out;
}
// The monitor stores one quoted path: its inside is escaped, anything else
// is written as it is but for its '%'.
QString valueToExec(const QString &value)
{
    QString exec = value;
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
        QString inside = value.mid(1, value.size() - 2);
        for (const char special : {'\\', '"', '`', '$'})
            inside.replace(QLatin1Char(special), QLatin1Char('\\') + QString(QLatin1Char(special)));
        exec = QLatin1Char('"') + inside + QLatin1Char('"');
    }
    return exec.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// The folder of the program that a Run value names (one path, in quotes or
// not), or nothing when it names none by an absolute path.
QString programFolder(const QString &value)
{
    QString program = value;
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        program = value.mid(1, value.size() - 2);
    if (!program.startsWith(QLatin1Char('/')))
        return QString();
    const int slash = program.lastIndexOf(QLatin1Char('/'));
    return slash == 0 ? QStringLiteral("/") : program.left(slash);
}

// A failed write of the settings shows nothing on the screen; this line is
// the one trace of it.
bool notWritten(const QString &path, const QString &reason)
{
    qDebug().noquote() << QStringLiteral("Settings not written to %1: %2").arg(path, reason);
    return false;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A profile value as the file holds it: plain, up to the line's end with
// blanks at either end not counted, as a person writes it; or, when a plain
// one would not read back the same (blanks at an end, a line break, a
// leading quote), in double quotes with '\\', '"', line feed and carriage
// return escaped by a backslash.
QString encodeValue(const QString &value)
{
    if (value == value.trimmed() && !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r'))
        && !value.startsWith(QLatin1Char('"')))
        return value;
    return QLatin1Char('"') + escapeString(value, true) + QLatin1Char('"');
}
// `raw` is the text after the '=' without the blanks at its ends; a quoted
// value must end with its closing quote, else the text is taken as it is.
QString decodeValue(const QString &raw)
{
    if (raw.size() < 2 || !raw.startsWith(QLatin1Char('"')))
        return raw;
    QString out;
    for (int i = 1; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == QLatin1Char('"'))
            return i + 1 == raw.size() ? out : raw;
        if (c != QLatin1Char('\\') || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        const QChar next = raw[++i];
        out += next == QLatin1Char('n') ? QChar(QLatin1Char('\n')) : next == QLatin1Char('r') ? QChar(QLatin1Char('\r')) : next;
    }
    return raw;
}

// Lines of an INI text, kept as the file's bytes so that a write changes
// only the lines of the values it sets: a line in another encoding, a zero
// byte or a long comment elsewhere stays as it was. Only the lines looked
// at are read as text.
struct IniText
{
    QList<QByteArray> lines;

    // The line as text, without a carriage return at its end; empty when
    // it is not UTF-8 (such a line is no header and no value of ours).
    static QString textOf(QByteArray line)
    {
        if (line.endsWith('\r'))
            line.chop(1);
        QString text;
        return decodeText(line, text) ? text : QString();
    }
    // Index of the section's header line, -1 when there is none.
    int findSection(const QString &section) const
    {
        for (int i = 0; i < lines.size(); ++i) {
            const QString line = textOf(lines[i]).trimmed();
            if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))
                && line.mid(1, line.size() - 2).trimmed().compare(section, Qt::CaseInsensitive) == 0)
                return i;
        }
        return -1;
    }
    // Index of the entry's line in the section from header, -1 when none;
    // `end` is where the section's entries end.
    int findEntry(int header, const QString &entry, int &end) const
    {
        int found = -1;
        for (end = header + 1; end < lines.size(); ++end) {
            if (lines[end].trimmed().startsWith('['))
                break;
            const QString line = textOf(lines[end]).trimmed();
            const int equals = line.indexOf(QLatin1Char('='));
            if (found < 0 && equals > 0 && line.left(equals).trimmed().compare(entry, Qt::CaseInsensitive) == 0)
                found = end;
        }
        return found;
    }
    // The text after the '=', without the blanks at its ends.
    static QString valueOf(const QByteArray &line)
    {
        const QString text = textOf(line);
        return text.mid(text.indexOf(QLatin1Char('=')) + 1).trimmed();
    }
};

enum class IniRead { Read, Absent, Unreadable };

IniRead readIni(const QString &file, IniText &ini)
{
    const QFileInfo info(file);
    if (!info.exists() && !info.isSymLink())
        return IniRead::Absent;
    QByteArray bytes;
    if (!orvento::readSmallFile(file, bytes))
        return IniRead::Unreadable;
    ini.lines = bytes.split('\n');
    // The line break that ends the last line starts no line of its own.
    if (ini.lines.last().isEmpty())
        ini.lines.removeLast();
    return IniRead::Read;
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return notWritten(path, QStringLiteral("its folder cannot be made"));
    // A folder (or anything else) in the file's place stays as it is.
    if (info.exists() && !info.isFile())
        return notWritten(path, QStringLiteral("it is no file"));
    // Unbuffered, so that each write reaches the file system and says
    // whether it was taken: a buffered one fails only in the flush at the
    // commit, which then still puts the empty file in the old one's place.
    // The data must be on the disk before the new file replaces the old.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return notWritten(path, file.errorString());
    if (file.write(contents) != contents.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return notWritten(path, reason);
    }
    if (!file.flush() || ::fsync(file.handle()) != 0) {
        const QString reason = systemError();
        file.cancelWriting();
        return notWritten(path, reason);
    }
    if (!file.commit())
        return notWritten(path, file.errorString());
    return true;
}

} // namespace

namespace orvento {

QString configHome()
{
    const QByteArray home = qgetenv("XDG_CONFIG_HOME");
    // The desktop's rule: only an absolute path counts.
    if (!home.isEmpty() && home.startsWith('/'))
        return QString::fromLocal8Bit(home);
    return QDir::homePath() + QStringLiteral("/.config");
}

bool readSmallFile(const QString &path, QByteArray &contents)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxFileSize)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    contents = file.read(kMaxFileSize + 1);
    return file.error() == QFileDevice::NoError && contents.size() <= kMaxFileSize;
}

bool readProfileValue(const QString &file, const QString &section, const QString &entry, QString &value)
{
    IniText ini;
    if (readIni(file, ini) != IniRead::Read)
        return false;
    const int header = ini.findSection(section);
    if (header < 0)
        return false;
    int end = 0;
    const int at = ini.findEntry(header, entry, end);
    if (at < 0)
        return false;
    value = decodeValue(IniText::valueOf(ini.lines[at]));
    return true;
}

bool writeProfileValue(const QString &file, const QString &section, const QString &entry, const QString &value)
{
    IniText ini;
    if (readIni(file, ini) == IniRead::Unreadable)
        return notWritten(file, QStringLiteral("it cannot be read, so its other values would be lost"));
    QByteArray line = (entry + QLatin1Char('=') + encodeValue(value)).toUtf8();
    int header = ini.findSection(section);
    if (header < 0) {
        if (!ini.lines.isEmpty() && !ini.lines.last().trimmed().isEmpty())
            ini.lines << QByteArray();
        ini.lines << (QLatin1Char('[') + section + QLatin1Char(']')).toUtf8();
        header = ini.lines.size() - 1;
    }
    int end = 0;
    const int at = ini.findEntry(header, entry, end);
    if (at >= 0) {
        // The line keeps the line break that it had.
        if (ini.lines[at].endsWith('\r'))
            line += '\r';
        ini.lines[at] = line;
    } else {
        ini.lines.insert(end, line);
    }
    return writeFile(file, ini.lines.join('\n') + '\n');
}

} // namespace orvento

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (hKey != HKEY_CURRENT_USER || !lpSubKey || std::wcscmp(lpSubKey, kRunKey) != 0)
        return ERROR_FILE_NOT_FOUND;
    if (samDesired == KEY_READ) {
        *phkResult = reinterpret_cast<HKEY>(&runKeyForReading);
        return ERROR_SUCCESS;
    }
    if (samDesired == KEY_WRITE) {
        // Writing needs the folder of the entries.
        if (!QDir().mkpath(autostartFolder())) {
            notWritten(autostartFolder(), QStringLiteral("the folder cannot be made"));
            return ERROR_ACCESS_DENIED;
        }
        *phkResult = reinterpret_cast<HKEY>(&runKeyForWriting);
        return ERROR_SUCCESS;
    }
    return ERROR_ACCESS_DENIED;
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD *, DWORD *lpType, BYTE *lpData, DWORD *lpcbData)
{
    QString path;
    if (!runKey(hKey))
        return ERROR_INVALID_HANDLE;
    if (!entryPath(lpValueName, path))
        return ERROR_FILE_NOT_FOUND;
    IniText entry;
    if (readIni(path, entry) != IniRead::Read)
        return ERROR_FILE_NOT_FOUND;
    const int header = entry.findSection(QStringLiteral("Desktop Entry"));
    // Keys of a desktop entry are case-sensitive.
    int at = -1;
    for (int i = header + 1; header >= 0 && i < entry.lines.size() && !entry.lines[i].startsWith('['); ++i) {
        const QString line = IniText::textOf(entry.lines[i]);
        if (line.startsWith(QLatin1String("Exec")) && line.mid(4).trimmed().startsWith(QLatin1Char('='))) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return ERROR_FILE_NOT_FOUND;
    const std::wstring value = execToValue(unescapeString(IniText::valueOf(entry.lines[at]))).toStdWString();
    const DWORD size = DWORD((value.size() + 1) * sizeof(WCHAR));
    if (lpType)
        *lpType = REG_SZ;
    if (!lpcbData)
        return lpData ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD room = *lpcbData;
    *lpcbData = size;
    if (!lpData)
        return ERROR_SUCCESS;
    if (room < size)
        return ERROR_MORE_DATA;
    std::memcpy(lpData, value.c_str(), size);
    return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData, DWORD cbData)
{
    QString path;
    if (const LONG refused = checkWritable(hKey))
        return refused;
    if ((dwType != REG_SZ && dwType != REG_EXPAND_SZ) || !lpData || !entryPath(lpValueName, path))
        return ERROR_INVALID_PARAMETER;
    // The text up to its zero (or the end of the data).
    const auto *text = reinterpret_cast<const WCHAR *>(lpData);
    size_t length = 0;
    while (length < cbData / sizeof(WCHAR) && text[length] != L'\0')
        ++length;
    const QString value = QString::fromWCharArray(text, int(length));
    const QString name = QString::fromWCharArray(lpValueName);
    QString contents = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + escapeString(name)
                       + QStringLiteral("\nExec=") + escapeString(valueToExec(value)) + QLatin1Char('\n');
    // The desktop starts an entry in the home folder unless it says where:
    // the program starts in its own folder, as when started by hand there.
    const QString folder = programFolder(value);
    if (!folder.isEmpty())
        contents += QStringLiteral("Path=") + escapeString(folder) + QLatin1Char('\n');
    return writeFile(path, contents.toUtf8()) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    QString path;
    if (const LONG refused = checkWritable(hKey))
        return refused;
    if (!entryPath(lpValueName, path))
        return ERROR_FILE_NOT_FOUND;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return ERROR_FILE_NOT_FOUND;
    // Only an entry file is a value; a folder of that name is none.
    if (info.isDir())
        return ERROR_FILE_NOT_FOUND;
    QFile entry(path);
    if (!entry.remove()) {
        notWritten(path, entry.errorString());
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey)
{
    return runKey(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
