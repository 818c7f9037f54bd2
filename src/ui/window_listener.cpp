#include "window_listener.h"

#include "window_socket_name.h"

#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

constexpr QByteArrayView kShowRequest = "show\n";
constexpr QByteArrayView kShowAnswer = "ok\n";
// How long a window that is there has to answer.
constexpr int kAnswerWaitMs = 1000;

// One folder, one path, however the folder is spelt.
QString SocketPathOf(const std::string& folder)
{
    char resolved[PATH_MAX];
    const std::string absolute = realpath(folder.c_str(), resolved) != nullptr ? resolved : folder;
    return QString::fromStdString(WindowSocketPath(absolute, getenv("XDG_RUNTIME_DIR")));
}

}  // namespace

CWindowListener::CWindowListener(const std::string& folder, QObject* parent)
    : QObject(parent), m_path(SocketPathOf(folder))
{
    connect(&m_server, &QLocalServer::newConnection, this, &CWindowListener::OnConnection);
}

CWindowListener::CWindowListener(const QString& folder, QObject* parent)
    : CWindowListener(QFile::encodeName(folder).toStdString(), parent)
{
}

CWindowListener::Start CWindowListener::AskOrListen()
{
    struct stat st {};
    const QByteArray path = m_path.toLocal8Bit();
    if (lstat(path.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            fprintf(stderr, "MmsScheduler: %s is not a socket; this window does not listen there\n", path.constData());
            return Start::kNotListening;
        }
        switch (AskToShow()) {
        case Answer::kShown:
            return Start::kOtherShown;
        case Answer::kSilent:
            return Start::kNotListening;
        case Answer::kNobody:
            QLocalServer::removeServer(m_path);
            break;
        }
    }
    // bind never follows a link planted in the meantime: it fails instead.
    if (!m_server.listen(m_path)) {
        fprintf(stderr, "MmsScheduler: cannot listen on %s: %s\n", path.constData(),
                m_server.errorString().toLocal8Bit().constData());
        return Start::kNotListening;
    }
    return Start::kListening;
}

// The wait runs an event loop of its own, so that a window of this same
// process can answer.
CWindowListener::Answer CWindowListener::AskToShow()
{
    QLocalSocket socket;
    QEventLoop loop;
    Answer answer = Answer::kSilent;
    bool done = false;
    auto finish = [&](Answer a) {
        if (done) {
            return;
        }
        answer = a;
        done = true;
        loop.quit();
    };
    QByteArray received;
    connect(&socket, &QLocalSocket::connected, &loop, [&] { socket.write(kShowRequest.data(), kShowRequest.size()); });
    connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        received += socket.readAll();
        if (received.startsWith(kShowAnswer)) {
            finish(Answer::kShown);
        }
    });
    connect(&socket, &QLocalSocket::errorOccurred, &loop, [&](QLocalSocket::LocalSocketError error) {
        const bool nobody =
            error == QLocalSocket::ConnectionRefusedError || error == QLocalSocket::ServerNotFoundError;
        finish(nobody && received.isEmpty() ? Answer::kNobody : Answer::kSilent);
    });
    QTimer::singleShot(kAnswerWaitMs, &loop, [&] { finish(Answer::kSilent); });
    socket.connectToServer(m_path);
    if (!done) {
        loop.exec();
    }
    return answer;
}

void CWindowListener::OnConnection()
{
    while (QLocalSocket* peer = m_server.nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            if (!peer->canReadLine()) {
                return;
            }
            const QByteArray line = peer->readLine(64);
            if (line == kShowRequest) {
                peer->write(kShowAnswer.data(), kShowAnswer.size());
                peer->flush();
                emit ShowRequested();
            }
            peer->disconnectFromServer();
        });
    }
}
