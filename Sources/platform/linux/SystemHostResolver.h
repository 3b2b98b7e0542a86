#pragma once

#include "platform/HostResolver.h"

// getaddrinfo on a thread of its own per lookup; a lookup past its deadline is abandoned
// (its thread ends whenever the system resolver returns) and answers nothing.
class SystemHostResolver final : public HostResolver {
public:
    QStringList lookup(const QString& host, std::chrono::milliseconds deadline) override;
};
