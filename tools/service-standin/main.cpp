// orvane-service-standin: the product's service, stood in for on 127.0.0.1.
#include "platform/PrivateFiles.h"
#include "tools/service-standin/ServiceStandIn.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <sys/stat.h>

// Turns the command line into options for the service, starts it listening, announces where it
// listens and then runs the event loop that serves requests. The umask comes first, so files the
// process creates later get no group or other permissions. A failure to listen or to write a
// requested ready file returns 1 before the event loop starts.
int main(int argc, char* argv[])
{
    ::umask(077);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvane-service-standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A local stand-in for Vocari's service: device sign-in, account, "
                                                    "cloud configuration, and a page that approves a sign-in."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: a free one)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption ready(QStringLiteral("ready-file"),
                                   QStringLiteral("Write the chosen port here once listening."), QStringLiteral("path"));
    const QCommandLineOption state(QStringLiteral("state"), QStringLiteral("Keep issued tokens (hashed) in this file."),
                                   QStringLiteral("path"));
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("Answer the cloud configuration request with this JSON file."),
                                    QStringLiteral("path"));
    const QCommandLineOption email(QStringLiteral("email"), QStringLiteral("E-mail of the signed-in account."),
                                   QStringLiteral("address"));
    parser.addOptions({port, ready, state, config, email});
    // Exits the process itself on "--help" or an unknown option, so nothing below runs then.
    parser.process(app);

    ServiceStandIn::Options options;
    options.stateFile = parser.value(state);
    options.configurationFile = parser.value(config);
    // Unlike the two paths above, an absent e-mail must not be copied: value() would return an
    // empty string and wipe the default.
    if (parser.isSet(email))
        options.email = parser.value(email);
    ServiceStandIn service(options);
    if (!service.listen(quint16(parser.value(port).toUInt()))) {
        std::fprintf(stderr, "orvane-service-standin: cannot listen on 127.0.0.1:%s\n", qPrintable(parser.value(port)));
        return 1;
    }
    std::printf("orvane-service-standin listening on %s\n", qPrintable(service.origin().toString()));
    // Piped output is usually block-buffered; without the flush the line could sit unseen while
    // exec() runs.
    std::fflush(stdout);
    // Written only after listen() has succeeded, from service.port() rather than the option: with
    // "--port 0" it holds the port actually taken, not 0.
    if (parser.isSet(ready)
        && !PrivateFiles::writeAtomically(parser.value(ready), QByteArray::number(service.port()) + '\n')) {
        std::fprintf(stderr, "orvane-service-standin: cannot write %s\n", qPrintable(parser.value(ready)));
        return 1;
    }
    return QCoreApplication::exec();
}
