#include "StartSettings.h"

#include "ChannelSetting.h"
#include "Recording.h"

#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

namespace {

void SayMalformed(const QString& path, int line, const QString& what)
{
    std::fprintf(stderr, "Veille_bus: %s:%d: %s\n", qPrintable(path), line, qPrintable(what));
}

// The first of `values` that is not empty.
QString FirstGiven(std::initializer_list<QString> values)
{
    for (const QString& value : values) {
        if (!value.isEmpty())
            return value;
    }
    return {};
}

}  // namespace

QStringList SettingsFiles()
{
    QStringList files;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        files.append(folder + QLatin1Char('/') + QLatin1String(SettingsFileName));
    return files;
}

StartSettings ReadSettingsFile(const QString& path)
{
    StartSettings settings;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (file.exists())
            std::fprintf(stderr, "Veille_bus: %s cannot be read: %s\n", qPrintable(path),
                         qPrintable(file.errorString()));
        return settings;
    }
    QTextStream stream(&file);
    for (int number = 1; !stream.atEnd(); ++number) {
        const QString line = stream.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            SayMalformed(path, number, QStringLiteral("'%1' is not key=value").arg(line));
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key != QLatin1String("channel") && key != QLatin1String("record")) {
            SayMalformed(path, number, QStringLiteral("'%1' is no setting: channel= or record=").arg(key));
        } else if (value.isEmpty()) {
            SayMalformed(path, number, QStringLiteral("%1= gives no value").arg(key));
        } else if (key == QLatin1String("record")) {
            settings.record = value;
        } else if (const std::string fault = ChannelSettingFault(value.toStdString()); !fault.empty()) {
            SayMalformed(path, number, QStringLiteral("channel '%1' %2").arg(value, QString::fromStdString(fault)));
        } else {
            settings.channel = value;
        }
    }
    return settings;
}

StartSettings ChosenSettings(const CommandLine& commandLine)
{
    StartSettings chosen{FirstGiven({commandLine.channel, qEnvironmentVariable(ChannelVariable)}),
                         FirstGiven({commandLine.record, qEnvironmentVariable(RecordVariable)})};
    // Every file is read, so that each malformed line is said whichever source wins.
    for (const QString& path : SettingsFiles()) {
        const StartSettings file = ReadSettingsFile(path);
        chosen = {FirstGiven({chosen.channel, file.channel}), FirstGiven({chosen.record, file.record})};
    }
    if (chosen.channel.isEmpty())
        chosen.channel = QString::fromUtf8(AutoChannel.data(), qsizetype(AutoChannel.size()));
    return chosen;
}

void HandToDriver(const StartSettings& settings)
{
    qputenv(ChannelVariable, settings.channel.toLocal8Bit());
    if (!settings.record.isEmpty())
        qputenv(RecordVariable, QFile::encodeName(settings.record));
}
