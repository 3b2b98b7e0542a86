#pragma once

#include "platform/DataFolders.h"

// Data folders under one root that a test owns.
class SimulatedDataFolders final : public DataFolders {
public:
    explicit SimulatedDataFolders(QString root) : m_root(std::move(root)) {}

    QString applicationSupportDirectory() const override;
    QString temporaryDirectory() const override;

    QString root() const { return m_root; }

private:
    QString m_root;
};
