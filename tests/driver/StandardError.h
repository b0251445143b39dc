// What the process writes on standard error while an object lives: where the driver says why
// CAN_Init failed.
#pragma once

#include <QString>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

class StandardError {
public:
    StandardError()
    {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        file_.open();
        dup2(file_.handle(), STDERR_FILENO);
    }
    ~StandardError() { Restore(); }
    QString Text()
    {
        Restore();
        file_.seek(0);
        return QString::fromUtf8(file_.readAll());
    }

private:
    void Restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

    QTemporaryFile file_;
    int saved_ = -1;
};
