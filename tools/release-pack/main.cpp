// Packs an install prefix (bin/orvane, share/orvane/...) as a signed release and prints
// the feed item that offers it:
//   orvane-release-pack --prefix DIR --build N --channel stable --key PRIVATE.pem --url https://... --out FILE
// The item carries a signed manifest (channel, build, length, SHA-256), which current
// builds check, and the signature over the archive's bytes that older builds read. The
// build must be the one bin/orvane was made as.
#include "platform/linux/ReleaseArchive.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption prefix(QStringLiteral("prefix"), QStringLiteral("Install prefix to pack."), QStringLiteral("dir"));
    const QCommandLineOption build(QStringLiteral("build"), QStringLiteral("Decimal build number."), QStringLiteral("n"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("PEM Ed25519 private key."), QStringLiteral("file"));
    const QCommandLineOption url(QStringLiteral("url"), QStringLiteral("https URL the archive is served from."), QStringLiteral("url"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Archive file to write."), QStringLiteral("file"));
    const QCommandLineOption channel(QStringLiteral("channel"), QStringLiteral("Update channel the release is for."),
                                     QStringLiteral("name"));
    parser.addOptions({prefix, build, key, url, out, channel});
    parser.process(app);
    for (const QCommandLineOption& option : {prefix, build, key, url, out, channel}) {
        if (!parser.isSet(option)) {
            std::fprintf(stderr, "orvane-release-pack: --%s is required\n", qPrintable(option.names().first()));
            return 2;
        }
    }
    bool decimal = false;
    parser.value(build).toULongLong(&decimal);
    if (!decimal || !parser.value(url).startsWith(QLatin1String("https://"))) {
        std::fprintf(stderr, "orvane-release-pack: --build must be decimal and --url https\n");
        return 2;
    }
    const QString program = parser.value(prefix) + QStringLiteral("/bin/orvane");
    if (!QFile::exists(program)) {
        std::fprintf(stderr, "orvane-release-pack: the prefix has no bin/orvane\n");
        return 1;
    }
    // A release signed for another build than the program holds would be installed as an
    // update and then report that it is not the build it was offered as.
    const std::optional<QString> programBuild = ReleaseArchive::programBuild(program);
    const QString requested = QString::number(parser.value(build).toULongLong());
    if (!programBuild) {
        std::fprintf(stderr, "orvane-release-pack: bin/orvane does not name its build\n");
        return 1;
    }
    if (*programBuild != requested) {
        std::fprintf(stderr, "orvane-release-pack: bin/orvane is build %s, not %s\n", qPrintable(*programBuild),
                     qPrintable(requested));
        return 1;
    }
    QFile keyFile(parser.value(key));
    if (!keyFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "orvane-release-pack: cannot read the key\n");
        return 1;
    }
    QByteArray archive;
    QString error;
    if (!ReleaseArchive::packFolder(parser.value(prefix), &archive, &error)) {
        std::fprintf(stderr, "orvane-release-pack: %s\n", qPrintable(error));
        return 1;
    }
    const QByteArray privateKey = keyFile.readAll();
    ReleaseArchive::Manifest manifest;
    manifest.channel = parser.value(channel);
    manifest.build = requested;
    manifest.length = archive.size();
    manifest.sha256 = ReleaseArchive::sha256(archive);
    const QByteArray manifestBytes = manifest.toBytes();
    const QByteArray signature = ReleaseArchive::sign(archive, privateKey);
    const QByteArray manifestSignature = ReleaseArchive::sign(manifestBytes, privateKey);
    if (signature.isEmpty() || manifestSignature.isEmpty()) {
        std::fprintf(stderr, "orvane-release-pack: the key is not an Ed25519 private key\n");
        return 1;
    }
    QSaveFile file(parser.value(out));
    if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size() || !file.commit()) {
        std::fprintf(stderr, "orvane-release-pack: cannot write the archive\n");
        return 1;
    }
    const QJsonObject item {{QStringLiteral("version"), manifest.build},
                            {QStringLiteral("url"), parser.value(url)},
                            {QStringLiteral("length"), archive.size()},
                            {QStringLiteral("signature"), QString::fromLatin1(signature.toBase64())},
                            {QStringLiteral("manifest"), QString::fromLatin1(manifestBytes.toBase64())},
                            {QStringLiteral("manifestSignature"), QString::fromLatin1(manifestSignature.toBase64())},
                            {QStringLiteral("informationOnly"), false}};
    std::fputs(QJsonDocument(item).toJson(QJsonDocument::Indented).constData(), stdout);
    return 0;
}
