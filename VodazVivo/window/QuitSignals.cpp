/*
 * Turns SIGTERM and SIGINT into the Qt signal received(). The handler only writes a byte to a
 * pipe; a socket notifier then wakes the event loop, which drains the pipe and emits. The pipe is
 * global because a handler gets no object, so one instance may exist at a time.
 */
#include "VodazVivo/window/QuitSignals.h"

#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace vodaz {

namespace {

int pipeEnds[2] = {-1, -1};

extern "C" void onQuitSignal(int) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (pipeEnds[0] >= 0) throw std::logic_error("QuitSignals exists already");
    // Non-blocking ends let the drain loop stop at an empty pipe and keep the handler from hanging
    // on a full one.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("Cannot make the signal pipe");
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Several signals that arrive before the loop wakes are drained together and give one
        // received().
        while (::read(pipeEnds[0], bytes, sizeof(bytes)) > 0) {
        }
        Q_EMIT received();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    // The handlers go first, so that no signal writes to a closed descriptor.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    notifier_.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

} // namespace vodaz
