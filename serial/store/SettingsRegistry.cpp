/*
 * Emulates a registry in a UTF-8 text file. Each key is a bracketed full path that begins with a
 * root name. Each value line has the form name=type:data, where the type sz holds text and dword
 * holds eight hex digits. load parses the file into a list of keys, openKey chooses the current
 * key by its full path, and reads and writes act on that key only. Writes set a dirty flag that
 * flush checks before rewriting the whole file; names and paths match without regard to letter
 * case.
 */
#include "serial/store/SettingsRegistry.h"

#include "serial/store/WholeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString stringType = QStringLiteral("sz");
const QString integerType = QStringLiteral("dword");

bool sameName(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// Writes each of the characters in `special` (and "%") as %XX.
QString escaped(const QString &text, QLatin1StringView special)
{
    // Example: "a=b%" escaped with nameSpecials gives "a%3Db%25". Escaping CR and LF keeps every
    // key and value on one line of the file.
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('%') || c == QLatin1Char('\r') || c == QLatin1Char('\n')
            || special.contains(c))
            out += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

// Gives -1 for anything that is not a hex digit, which makes unescaped copy the '%' unchanged.
int hexDigit(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    return -1;
}

// Reverses escaped(); a "%" not followed by two hex digits stands for itself.
QString unescaped(const QString &text)
{
    // Decodes each "%XX" pair into one character, so "%3D" gives back "=".
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('%') && i + 2 < text.size()) {
            const int high = hexDigit(text.at(i + 1));
            const int low = hexDigit(text.at(i + 2));
            if (high >= 0 && low >= 0) {
                out += QChar(char16_t(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

// Escaped in value names so that an '=' inside a name cannot split the line early, and a name
// starting with '[' cannot be read back as a key header.
const QLatin1StringView nameSpecials("=[");

} // namespace

SettingsRegistry::SettingsRegistry()
    : SettingsRegistry(defaultFileName())
{ }

SettingsRegistry::SettingsRegistry(const QString &fileName)
    : m_fileName(fileName)
{ }

// An empty result, when no config location exists, makes both load and flush give false.
QString SettingsRegistry::defaultFileName()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return QString();
    return config + QStringLiteral("/hollvan/registry.ini");
}

QString SettingsRegistry::rootName(Root root)
{
    return root == Root::LocalMachine ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                      : QStringLiteral("HKEY_CURRENT_USER");
}

// Resets the keys, the current key and the dirty flag before reading, so a failed load leaves an
// empty registry with no key open.
bool SettingsRegistry::load()
{
    m_keys.clear();
    m_current.reset();
    m_dirty = false;
    if (m_fileName.isEmpty())
        return false;
    const std::optional<QByteArray> bytes = readWholeFile(m_fileName);
    if (!bytes)
        return false;

    Key *key = nullptr;
    // Both LF and CR LF line ends are read: the CR is chopped below.
    for (QString line : QString::fromUtf8(*bytes).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString path = unescaped(line.mid(1, line.size() - 2));
            // A key path that appears twice is merged into one key, its later values appended to
            // the first.
            key = findKey(path);
            if (!key) {
                m_keys.push_back(Key {path, {}});
                key = &m_keys.back();
            }
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // The colon is searched for after the '=', so the type is the text between them, and
        // string data may itself contain colons, which are not escaped.
        const qsizetype colon = line.indexOf(QLatin1Char(':'), eq + 1);
        // Lines that are no value of a key (blank ones among them) are not kept.
        if (!key || eq < 0 || colon < 0)
            continue;
        Value value {unescaped(line.left(eq)), line.mid(eq + 1, colon - eq - 1),
                     line.mid(colon + 1)};
        // Only sz data is unescaped; other types keep their text as it was read.
        if (value.type == stringType)
            value.data = unescaped(value.data);
        key->values.push_back(value);
    }
    return true;
}

bool SettingsRegistry::flush()
{
    if (!m_dirty)
        return true;
    // Creates the file's directory first, since the default location may not exist yet.
    if (m_fileName.isEmpty() || !QDir().mkpath(QFileInfo(m_fileName).absolutePath()))
        return false;
    QString text;
    for (const Key &key : m_keys) {
        // Puts a blank line between keys; load skips blank lines.
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        // Key paths escape only '%', CR and LF.
        text += QLatin1Char('[') + escaped(key.path, QLatin1StringView()) + QStringLiteral("]\n");
        for (const Value &value : key.values) {
            const QString data
                = value.type == stringType ? escaped(value.data, QLatin1StringView()) : value.data;
            text += escaped(value.name, nameSpecials) + QLatin1Char('=') + value.type
                + QLatin1Char(':') + data + QLatin1Char('\n');
        }
    }
    if (!replaceWholeFile(m_fileName, text.toUtf8()))
        return false;
    m_dirty = false;
    return true;
}

// Example: with the root HKEY_CURRENT_USER, "\Software\\Example\" becomes
// "HKEY_CURRENT_USER\Software\Example".
QString SettingsRegistry::fullPath(const QString &path) const
{
    // Empty parts (a leading, doubled or trailing backslash) name no key.
    QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    parts.prepend(rootName(m_root));
    return parts.join(QLatin1Char('\\'));
}

SettingsRegistry::Key *SettingsRegistry::findKey(const QString &fullPath)
{
    for (Key &key : m_keys) {
        if (sameName(key.path, fullPath))
            return &key;
    }
    return nullptr;
}

const SettingsRegistry::Key *SettingsRegistry::findKey(const QString &fullPath) const
{
    // Reuses the non-const search, so both overloads match names in the same way.
    return const_cast<SettingsRegistry *>(this)->findKey(fullPath);
}

// An existing key becomes current under its stored spelling and changes nothing on disk; canCreate
// false turns a missing key into false.
bool SettingsRegistry::openKey(const QString &path, bool canCreate)
{
    const QString full = fullPath(path);
    if (const Key *key = findKey(full)) {
        m_current = key->path;
        return true;
    }
    if (!canCreate)
        return false;
    // Marked changed so that flush writes the new key even if it never gets a value.
    m_keys.push_back(Key {full, {}});
    m_current = full;
    m_dirty = true;
    return true;
}

QString SettingsRegistry::currentPath() const
{
    return m_current.value_or(QString());
}

bool SettingsRegistry::keyExists(const QString &path) const
{
    return findKey(fullPath(path)) != nullptr;
}

const SettingsRegistry::Value *SettingsRegistry::findValue(const QString &name) const
{
    // Gives null when no key is current or the current key cannot be found.
    if (!m_current)
        return nullptr;
    const Key *key = findKey(*m_current);
    if (!key)
        return nullptr;
    for (const Value &value : key->values) {
        if (sameName(value.name, name))
            return &value;
    }
    return nullptr;
}

SettingsRegistry::ValueType SettingsRegistry::valueType(const QString &name) const
{
    const Value *value = findValue(name);
    if (!value)
        return ValueType::None;
    if (value->type == stringType)
        return ValueType::String;
    if (value->type == integerType)
        return ValueType::Integer;
    return ValueType::Other;
}

// Fails only when no key is current. A value with the same name takes the new type and data, so a
// text can become a number.
bool SettingsRegistry::write(const QString &name, const QString &type, const QString &data)
{
    Key *key = m_current ? findKey(*m_current) : nullptr;
    if (!key)
        return false;
    m_dirty = true;
    for (Value &value : key->values) {
        if (sameName(value.name, name)) {
            value.type = type;
            value.data = data;
            return true;
        }
    }
    key->values.push_back(Value {name, type, data});
    return true;
}

bool SettingsRegistry::writeString(const QString &name, const QString &value)
{
    return write(name, stringType, value);
}

bool SettingsRegistry::writeInteger(const QString &name, int32_t value)
{
    // Example: -1 is written as ffffffff and 10 as 0000000a; the unsigned cast keeps the bit
    // pattern and width 8 pads with zeros.
    return write(name, integerType,
                 QStringLiteral("%1").arg(uint32_t(value), 8, 16, QLatin1Char('0')));
}

std::optional<QString> SettingsRegistry::readString(const QString &name) const
{
    // A missing value gives the empty text, not nullopt; only a value of another type gives
    // nullopt.
    const Value *value = findValue(name);
    if (!value)
        return QString();
    if (value->type != stringType)
        return std::nullopt;
    return value->data;
}

std::optional<int32_t> SettingsRegistry::readInteger(const QString &name) const
{
    const Value *value = findValue(name);
    // Requires exactly eight characters, the form that writeInteger produces.
    if (!value || value->type != integerType || value->data.size() != 8)
        return std::nullopt;
    bool ok = false;
    const uint32_t number = value->data.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    // Converts back to signed, so ffffffff reads as -1.
    return int32_t(number);
}
