#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <string>

// The local socket a running window keeps for its folder (WindowSocketPath:
// "MmsScheduler.window" in the folder, or a name made from the folder's bytes
// when its path cannot hold a socket). A window started on a folder where
// another window answers there asks that one to show itself and opens nothing.
class CWindowListener : public QObject {
    Q_OBJECT
public:
    enum class Start {
        kOtherShown,    // another window answered and was asked to show itself
        kListening,     // this window answers from now on
        kNotListening,  // the place is taken (a link, a file, a socket that does not answer)
    };

    // folder: its bytes as the file system has them, UTF-8 or not.
    explicit CWindowListener(const std::string& folder, QObject* parent = nullptr);
    explicit CWindowListener(const QString& folder, QObject* parent = nullptr);

    // Asks a window already listening to show itself, or else listens. A
    // socket nothing answers on (connection refused) is removed first; any
    // other thing in its place is left alone and never followed.
    Start AskOrListen();

signals:
    // A later window start asked for this window.
    void ShowRequested();

private:
    enum class Answer { kShown, kNobody, kSilent };
    Answer AskToShow();
    void OnConnection();

    QString m_path;
    QLocalServer m_server;
};
