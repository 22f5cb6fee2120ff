#pragma once
// Runs the main message loop inside Qt's event loop: a socket notifier on the loop's descriptor runs one
// bounded slice of zel messages per activation, so Qt's own events interleave with them. Create it on the
// loop thread, once that thread has a Qt event dispatcher (after the QCoreApplication).

#include <memory>

#include "zel_msg_loop.h"

class QSocketNotifier;

namespace zel::qt {

class message_loop_pump {
public:
    // Keeps the main loop alive (creating it on this thread when there is none).
    message_loop_pump();
    ~message_loop_pump();
    message_loop_pump(const message_loop_pump&) = delete;
    message_loop_pump& operator=(const message_loop_pump&) = delete;

private:
    zel::message_loop::instance loop_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zel::qt
