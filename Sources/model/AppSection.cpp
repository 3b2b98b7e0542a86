#include "model/AppSection.h"

QString title(AppSection section)
{
    switch (section) {
    case AppSection::capture:
        return QStringLiteral("语音转文本");
    case AppSection::assistant:
        return QStringLiteral("Assistant");
    case AppSection::settings:
        return QStringLiteral("设置");
    case AppSection::dictionary:
        return QStringLiteral("词典");
    case AppSection::account:
        return QStringLiteral("账户");
    }
    return {};
}

QString systemImage(AppSection section)
{
    switch (section) {
    case AppSection::capture:
        return QStringLiteral("mic.badge.plus");
    case AppSection::assistant:
        return QStringLiteral("sparkles");
    case AppSection::settings:
        return QStringLiteral("gearshape");
    case AppSection::dictionary:
        return QStringLiteral("book.closed.fill");
    case AppSection::account:
        return QStringLiteral("person.crop.circle");
    }
    return {};
}

bool isDiagnostic(AppSection section)
{
    return section == AppSection::capture || section == AppSection::assistant;
}
