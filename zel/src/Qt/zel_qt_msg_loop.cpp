#include "Qt/zel_qt_msg_loop.h"

#include <QSocketNotifier>

namespace zel::qt {

message_loop_pump::message_loop_pump()
    : notifier_(std::make_unique<QSocketNotifier>(zel::message_loop::native_handle(), QSocketNotifier::Read)) {
    // The descriptor stays readable while work is left after a slice, so the next slice follows once Qt has
    // handled what else is waiting.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] { zel::message_loop::run_slice(); });
}

message_loop_pump::~message_loop_pump() = default;

}  // namespace zel::qt
