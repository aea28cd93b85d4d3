// Linked into the Qt programs of the ThreadSanitizer build only. Qt is not built with the
// sanitizer, so the lock that guards its event queue is invisible to it: an event or a queued
// call posted by one thread and run by the window's thread would look like a race on every
// value it carries. This file tells the sanitizer what the queue guarantees: what a thread did
// before it posted to an object happens before the events delivered to that object afterwards.
//
// The two posting calls are interposed here: the calls of this program's code and of Qt's other
// libraries bind to these definitions, which then call Qt's own. An application-wide event
// filter marks each delivery on the window's thread, before the receiver sees the event.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <cstdio>
#include <cstdlib>

namespace {

// Qt's own definition of a function interposed here, by its mangled name.
template <typename Function>
Function QtsOwn(const char* mangled_name) {
  void* found = dlsym(RTLD_NEXT, mangled_name);
  if (!found) {
    std::fprintf(stderr, "tsan_qt_queue: Qt has no %s\n", mangled_name);
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

class DeliveryMark : public QObject {
 public:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    __tsan_acquire(receiver);
    return QObject::eventFilter(receiver, event);
  }
};

void InstallDeliveryMark() {
  QCoreApplication::instance()->installEventFilter(new DeliveryMark);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallDeliveryMark)

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority) {
  static const auto own = QtsOwn<void (*)(QObject*, QEvent*, int)>(
      "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
  __tsan_release(receiver);
  own(receiver, event, priority);
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot,
                                   Qt::ConnectionType type, void* ret) {
  static const auto own =
      QtsOwn<bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)>(
          "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14"
          "ConnectionTypeEPv");
  __tsan_release(object);
  return own(object, slot, type, ret);
}
