#pragma once

#include "configuration/AppConfiguration.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "platform/PrivateFiles.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDataRoot.h"

// A private data root whose setting files point the model scenes at a loopback service
// with the key "sk-local", and a cloud document store the test can fill.
struct LocalModelService {
    TempDataRoot root;
    LoopbackHttpServer server;
    ZenuCloudSnapshotStore store;

    LocalModelService()
    {
        writeSetting("openai-api-key.txt", "sk-local");
        writeSetting("openai-base-url.txt", server.baseUrl());
    }
    void writeSetting(const QString& file, const QString& value)
    {
        PrivateFiles::ensureFolder(root.orvaneFolder());
        PrivateFiles::writeAtomically(root.orvaneFolder() + QLatin1Char('/') + file, value.toUtf8());
    }
    AppConfiguration configuration() { return AppConfiguration(root.services(), ZenuConfigurationContext(store)); }
};
