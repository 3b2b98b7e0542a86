#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Looks at the desktop's front process, as a slow machine gives them: while `holds` is
// set, a look answers only when the test lets the held ones go, and then with the answer
// of that moment.
struct HeldFrontLooks {
    std::optional<qint64> answer;
    bool holds = false;
    int answered = 0;
    std::vector<std::shared_ptr<QPromise<void>>> held;

    void letGo()
    {
        holds = false;
        for (const std::shared_ptr<QPromise<void>>& promise : std::exchange(held, {}))
            promise->finish();
    }

    static QCoro::Task<std::optional<qint64>> look(std::shared_ptr<HeldFrontLooks> looks)
    {
        if (looks->holds) {
            auto promise = std::make_shared<QPromise<void>>();
            promise->start();
            looks->held.push_back(promise);
            co_await promise->future();
        }
        ++looks->answered;
        co_return looks->answer;
    }

    static std::function<QCoro::Task<std::optional<qint64>>()> of(std::shared_ptr<HeldFrontLooks> looks)
    {
        return [looks] { return look(looks); };
    }
};
