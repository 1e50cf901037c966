/*
 * Reads and writes the configuration file through readDataFile and writeDataFile. The first piece
 * is the mode line: autostart holds only when it is exactly "Auto\n", and saving writes "Auto" or
 * "Manual" there. Each later piece is a client row of IP, name and a one-character flag, separated
 * by tabs. Pieces that do not split into three fields are dropped without notice.
 */
#include "config/ConfigFile.h"

#include <optional>

namespace {

const QString autoLine = QStringLiteral("Auto\n");
constexpr QChar tab = u'\t';
constexpr QChar tilde = u'~';

bool isAutoLine(const QStringList &pieces)
{
    // A final "Auto" without a line end does not match, so that file reads as manual start.
    return !pieces.isEmpty() && pieces.first() == autoLine;
}

// A client line: IP, tab, name, tab, then the flag character (none when the
// piece ends there or with its line end). No line without two tabs.
std::optional<ConfigRow> splitClientLine(const QString &piece)
{
    const qsizetype first = piece.indexOf(tab);
    if (first < 0)
        return std::nullopt;
    const qsizetype second = piece.indexOf(tab, first + 1);
    if (second < 0)
        return std::nullopt;
    QString flag = piece.mid(second + 1, 1);
    if (flag == QLatin1String("\n"))
        flag.clear();
    return ConfigRow {piece.left(first), piece.mid(first + 1, second - first - 1), flag};
}

// The dialog accepts "~" in place of a separator: the first "~" of the piece
// and then the first "~" after the first separator.
std::optional<ConfigRow> parseDialogLine(QString piece)
{
    qsizetype at = piece.indexOf(tilde);
    if (at >= 0)
        piece[at] = tab;
    const qsizetype first = piece.indexOf(tab);
    if (first < 0)
        return std::nullopt;
    at = piece.indexOf(tilde, first + 1);
    if (at >= 0)
        piece[at] = tab;
    return splitClientLine(piece);
}

} // namespace

AutostartSetting readAutostart(const QString &path)
{
    const DataFileContent content = readDataFile(path);
    return {content.status, isAutoLine(content.pieces)};
}

AuthorizedClients readAuthorizedClients(const QString &path)
{
    const DataFileContent content = readDataFile(path);
    AuthorizedClients result {content.status, {}};
    // The mode line is read here too, but having no tab, it yields no row.
    for (const QString &piece : content.pieces) {
        const auto row = splitClientLine(piece);
        if (row && row->authorized())
            result.clients.append({row->ip, row->name});
    }
    return result;
}

Configuration loadConfiguration(const QString &path)
{
    const DataFileContent content = readDataFile(path);
    Configuration result {content.status, isAutoLine(content.pieces), {}};
    // Starting at 1 skips the mode line whatever it holds.
    for (qsizetype i = 1; i < content.pieces.size(); ++i) {
        if (auto row = parseDialogLine(content.pieces.at(i)))
            result.rows.append(*row);
    }
    return result;
}

bool saveConfiguration(const QString &path, bool autostart, const QList<ConfigRow> &rows)
{
    QString text = autostart ? autoLine : QStringLiteral("Manual\n");
    for (const ConfigRow &row : rows)
        text += row.ip + tab + row.name + tab + row.flag + u'\n';
    return writeDataFile(path, text);
}

ConfigRow defaultConfigurationClient()
{
    return {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("0")};
}

bool createDefaultConfiguration(const QString &path)
{
    // The new file is in manual mode and holds only the local client.
    return saveConfiguration(path, false, {defaultConfigurationClient()});
}
