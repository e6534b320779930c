// Collects the English texts the sources hand to tr and showMessage, for the
// checks that every language file covers them.
#include "SourceTexts.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

namespace ferro::l10n {

QString withoutComments(const QString& source)
{
    QString out = source;
    const qsizetype n = source.size();
    qsizetype i = 0;
    auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to && k < n; ++k)
            if (out[k] != QLatin1Char('\n'))
                out[k] = QLatin1Char(' ');
    };
    while (i < n) {
        const QChar c = source[i];
        const QChar next = i + 1 < n ? source[i + 1] : QChar();
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            qsizetype end = source.indexOf(QLatin1Char('\n'), i);
            if (end < 0)
                end = n;
            blank(i, end);
            i = end;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            qsizetype end = source.indexOf(QLatin1String("*/"), i + 2);
            end = end < 0 ? n : end + 2;
            blank(i, end);
            i = end;
        } else if (c == QLatin1Char('R') && next == QLatin1Char('"')) {
            // Raw literal R"delim( ... )delim": never a translated text, and
            // blanked so that code quoted inside it is not taken for a call.
            const qsizetype open = source.indexOf(QLatin1Char('('), i + 2);
            if (open < 0)
                break;
            // The delimiter decides where the literal ends: R"raw( closes only at )raw", so a
            // plain )" inside does not end it.
            const QString close = QLatin1Char(')') + source.mid(i + 2, open - i - 2) + QLatin1Char('"');
            const qsizetype end = source.indexOf(close, open);
            const qsizetype after = end < 0 ? n : end + close.size();
            blank(i, after);
            i = after;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // A backslash takes the next character with it, so \" does not end the literal. An
            // unmatched quote, such as the separator in 1'000, is given up at the line break.
            qsizetype k = i + 1;
            while (k < n && source[k] != c && source[k] != QLatin1Char('\n'))
                k += source[k] == QLatin1Char('\\') ? 2 : 1;
            i = k + 1;
        } else {
            ++i;
        }
    }
    return out;
}

namespace {

QString decode(const QString& body)
{
    QString out;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] != QLatin1Char('\\') || i + 1 == body.size()) {
            out += body[i];
            continue;
        }
        const QChar e = body[++i];
        if (e == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (e == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (e == QLatin1Char('u') && i + 4 < body.size()) {
            out += QChar(body.mid(i + 1, 4).toUShort(nullptr, 16));
            i += 4;
        } else
            out += e;  // \" \\ \' \?
    }
    return out;
}

// Has no capturing group, so the run of literals stays group 1 when this is built into the call
// pattern.
const QString kLiteral = QStringLiteral(R"re((?:u8|u)?"(?:[^"\\\n]|\\.)*")re");
const QString kWrapped = QStringLiteral(R"re((?:(?:QStringLiteral|QLatin1String|QString::fromUtf8|u8)\s*\(\s*)?)re");

}  // namespace

std::set<QString> literalsIn(const QString& source)
{
    // The optional part skips earlier arguments up to a comma, as in showMessage(this, "..."), but
    // stops at quotes, parentheses and semicolons, so the skipping cannot run into another call or
    // statement. The group then takes adjacent literals, which may stand on separate lines.
    static const QRegularExpression call(QStringLiteral(R"re(\b(?:tr|showMessage)\s*\((?:[^;"()]*?,\s*)?)re") +
                                         kWrapped + QStringLiteral("((?:") + kLiteral +
                                         QStringLiteral(R"re(\s*)+))re"));
    static const QRegularExpression piece(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)")re"));
    std::set<QString> texts;
    const QString code = withoutComments(source);
    for (auto m = call.globalMatch(code); m.hasNext();) {
        QString text;
        for (auto p = piece.globalMatch(m.next().captured(1)); p.hasNext();)
            text += decode(p.next().captured(1));
        texts.insert(text);
    }
    return texts;
}

std::map<QString, QString> translatedLiterals(const QString& appFolder, const QString& root)
{
    std::map<QString, QString> found;
    QDirIterator it(appFolder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // With root /src, the path /src/app/a.cpp becomes app/a.cpp; the one extra character is
        // the slash.
        const QString relative = path.mid(root.size() + 1);
        for (const QString& text : literalsIn(QString::fromUtf8(file.readAll())))
            found.emplace(text, relative);
    }
    return found;
}

std::set<QString> placeholdersOf(const QString& text)
{
    // Only identifiers count: {n} and {file_name} match, {1} and {} do not.
    static const QRegularExpression placeholder(QStringLiteral(R"re(\{[A-Za-z_][A-Za-z0-9_]*\})re"));
    std::set<QString> names;
    for (auto m = placeholder.globalMatch(text); m.hasNext();)
        names.insert(m.next().captured(0));
    return names;
}

QString numberForm(const QString& text)
{
    static const QRegularExpression number(QStringLiteral(R"re([0-9][0-9,.]*)re"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch())
        return {};
    // A dot straight after the digits goes with them: "up to 500." becomes "up to {n}".
    return text.left(m.capturedStart()) + QStringLiteral("{n}") + text.mid(m.capturedEnd());
}

}  // namespace ferro::l10n
