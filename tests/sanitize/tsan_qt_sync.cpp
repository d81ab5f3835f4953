// Preloaded into the ThreadSanitizer run of the test suite (tests/sanitize/run-check.sh).
//
// Debian's Qt is not built with ThreadSanitizer, so the sanitizer cannot see two kinds of
// synchronisation that this library relies on:
//   - QMutex: lock and unlock are compiled into libQt5Core and end in futex calls, so every
//     access guarded by a QMutex looked unguarded and was reported as a race;
//   - QWaitCondition::wait(QMutex*): it gives up and takes back the mutex inside Qt;
//   - the end of a QThread: Qt's threads are detached, and QThread::wait() returns through a
//     QMutex of Qt's own, so nothing ordered a thread's last accesses before the delete of
//     its object that follows wait();
//   - a functor handed to QObject::connect or QMetaObject::invokeMethod and called on
//     another thread: Qt hands it over under its own locks, so the functor's captures looked
//     unguarded where the other thread read them.
// This library tells the sanitizer about both, around the Qt functions that the
// instrumented code calls, and changes nothing else. No report is silenced here: an access
// that no lock or thread end orders is still reported.
//
// The shim is not linked against Qt; it finds the real functions with dlsym(RTLD_NEXT), so
// preloading it into processes that do not use Qt (ctest, cmake, python3) is harmless.

#include <QtCore/qdeadlinetimer.h>
#include <QtCore/qobjectdefs.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

extern "C" {
// Weak: in a process without ThreadSanitizer these stay null and the shim only forwards.
void __tsan_acquire(void* address) __attribute__((weak));
void __tsan_release(void* address) __attribute__((weak));
}

namespace {

template <typename Function>
Function realFunction(std::atomic<void*>& slot, const char* name)
{
    void* address = slot.load(std::memory_order_acquire);
    if (!address) {
        address = dlsym(RTLD_NEXT, name);
        if (!address) {
            std::fprintf(stderr, "tsan_qt_sync: %s not found\n", name);
            std::abort();
        }
        slot.store(address, std::memory_order_release);
    }
    return reinterpret_cast<Function>(address);
}

void acquire(void* address)
{
    if (__tsan_acquire)
        __tsan_acquire(address);
}

void release(void* address)
{
    if (__tsan_release)
        __tsan_release(address);
}

// Guards the shim's own tables. A spin lock on an atomic of this uninstrumented library is
// invisible to the sanitizer, unlike a pthread mutex, so the tables add no ordering of their
// own between unrelated threads; the only orderings are the acquire and release calls.
class SpinLock
{
public:
    void lock()
    {
        while (flag.test_and_set(std::memory_order_acquire))
            sched_yield();
    }
    void unlock() { flag.clear(std::memory_order_release); }

private:
    std::atomic_flag flag = ATOMIC_FLAG_INIT;
};

// For every QThread object: how many of its threads were started and how many have left
// Qt's thread function.
struct Runs
{
    unsigned long started = 0;
    unsigned long ended = 0;
};
SpinLock runsLock;
std::unordered_map<const void*, Runs>* runs = nullptr;

void countRun(const void* thread, bool start)
{
    runsLock.lock();
    if (!runs)
        runs = new std::unordered_map<const void*, Runs>;
    Runs& entry = (*runs)[thread];
    (start ? entry.started : entry.ended) += 1;
    runsLock.unlock();
}

// QThread::wait() returns as soon as Qt's finish code has woken it, a moment before the
// thread itself has left Qt's thread function; waits for that moment, which is only a few
// instructions away.
void awaitThreadEnd(const void* thread)
{
    for (;;) {
        runsLock.lock();
        bool done = true;
        if (runs) {
            const auto it = runs->find(thread);
            done = it == runs->end() || it->second.ended >= it->second.started;
        }
        runsLock.unlock();
        if (done)
            return;
        sched_yield();
    }
}

struct ThreadStart
{
    void* (*function)(void*);
    void* argument;
};

// Runs Qt's thread function, whose argument is the QThread object, and records its end.
void* runQtThread(void* data)
{
    const ThreadStart start = *static_cast<ThreadStart*>(data);
    delete static_cast<ThreadStart*>(data);
    void* result = start.function(start.argument);
    release(start.argument);
    countRun(start.argument, false);
    return result;
}

bool isQtCoreFunction(void* function)
{
    Dl_info info;
    return dladdr(function, &info) && info.dli_fname && std::strstr(info.dli_fname, "libQt5Core.so");
}

// Functor slots handed to Qt, with the function Qt calls them through. The slot object's
// function is replaced by callSlot, which calls the original; the hand-over is ordered before
// every call, on whatever thread the call happens.
using SlotImpl = void (*)(int, QtPrivate::QSlotObjectBase*, QObject*, void**, bool*);
static_assert(sizeof(QtPrivate::QSlotObjectBase) == 2 * sizeof(void*), "QSlotObjectBase is a ref count and a function");
constexpr int kSlotDestroy = 0; // QSlotObjectBase::Destroy

SpinLock slotsLock;
std::unordered_map<const void*, SlotImpl>* slotImpls = nullptr;

SlotImpl* implOf(QtPrivate::QSlotObjectBase* slot)
{
    // The layout of Qt 5's QSlotObjectBase: QAtomicInt m_ref, then ImplFn m_impl.
    return reinterpret_cast<SlotImpl*>(reinterpret_cast<char*>(slot) + sizeof(void*));
}

void callSlot(int which, QtPrivate::QSlotObjectBase* slot, QObject* receiver, void** args, bool* ret)
{
    slotsLock.lock();
    SlotImpl impl = nullptr;
    const auto it = slotImpls->find(slot);
    if (it != slotImpls->end()) {
        impl = it->second;
        if (which == kSlotDestroy)
            slotImpls->erase(it);
    }
    slotsLock.unlock();
    if (!impl) {
        std::fprintf(stderr, "tsan_qt_sync: unknown slot object\n");
        std::abort();
    }
    acquire(slot);
    impl(which, slot, receiver, args, ret);
}

void watchSlot(QtPrivate::QSlotObjectBase* slot)
{
    if (!slot || !__tsan_acquire)
        return;
    SlotImpl* impl = implOf(slot);
    if (*impl == &callSlot)
        return;
    slotsLock.lock();
    if (!slotImpls)
        slotImpls = new std::unordered_map<const void*, SlotImpl>;
    (*slotImpls)[slot] = *impl;
    *impl = &callSlot;
    slotsLock.unlock();
    release(slot);
}

std::atomic<void*> realLock{nullptr}, realTryLock{nullptr}, realUnlock{nullptr};
std::atomic<void*> realLockInternal{nullptr}, realLockInternalTimed{nullptr}, realUnlockInternal{nullptr};
std::atomic<void*> realWaitDeadline{nullptr}, realWaitMs{nullptr}, realPthreadCreate{nullptr};
std::atomic<void*> realConditionWait{nullptr}, realConditionWaitMs{nullptr}, realConnect{nullptr}, realInvoke{nullptr};

} // namespace

extern "C" {

// void QMutex::lock()
void _ZN6QMutex4lockEv(void* mutex)
{
    realFunction<void (*)(void*)>(realLock, "_ZN6QMutex4lockEv")(mutex);
    acquire(mutex);
}

// bool QMutex::tryLock(int)
bool _ZN6QMutex7tryLockEi(void* mutex, int timeout)
{
    const bool locked = realFunction<bool (*)(void*, int)>(realTryLock, "_ZN6QMutex7tryLockEi")(mutex, timeout);
    if (locked)
        acquire(mutex);
    return locked;
}

// void QMutex::unlock()
void _ZN6QMutex6unlockEv(void* mutex)
{
    release(mutex);
    realFunction<void (*)(void*)>(realUnlock, "_ZN6QMutex6unlockEv")(mutex);
}

// The slow paths of QBasicMutex's inline lock and unlock; their fast paths are atomics
// compiled into the instrumented code, on the same address.
void _ZN11QBasicMutex12lockInternalEv(void* mutex)
{
    realFunction<void (*)(void*)>(realLockInternal, "_ZN11QBasicMutex12lockInternalEv")(mutex);
    acquire(mutex);
}

bool _ZN11QBasicMutex12lockInternalEi(void* mutex, int timeout)
{
    const bool locked =
        realFunction<bool (*)(void*, int)>(realLockInternalTimed, "_ZN11QBasicMutex12lockInternalEi")(mutex, timeout);
    if (locked)
        acquire(mutex);
    return locked;
}

void _ZN11QBasicMutex14unlockInternalEv(void* mutex)
{
    release(mutex);
    realFunction<void (*)(void*)>(realUnlockInternal, "_ZN11QBasicMutex14unlockInternalEv")(mutex);
}

// bool QThread::wait(QDeadlineTimer)
bool _ZN7QThread4waitE14QDeadlineTimer(void* thread, QDeadlineTimer deadline)
{
    const bool finished = realFunction<bool (*)(void*, QDeadlineTimer)>(
        realWaitDeadline, "_ZN7QThread4waitE14QDeadlineTimer")(thread, deadline);
    if (finished && __tsan_acquire) {
        awaitThreadEnd(thread);
        acquire(thread);
    }
    return finished;
}

// bool QThread::wait(unsigned long)
bool _ZN7QThread4waitEm(void* thread, unsigned long ms)
{
    const bool finished = realFunction<bool (*)(void*, unsigned long)>(realWaitMs, "_ZN7QThread4waitEm")(thread, ms);
    if (finished && __tsan_acquire) {
        awaitThreadEnd(thread);
        acquire(thread);
    }
    return finished;
}

// bool QWaitCondition::wait(QMutex*, QDeadlineTimer): gives the mutex up and takes it back.
bool _ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(void* condition, void* mutex, QDeadlineTimer deadline)
{
    release(mutex);
    const bool woken = realFunction<bool (*)(void*, void*, QDeadlineTimer)>(
        realConditionWait, "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer")(condition, mutex, deadline);
    acquire(mutex);
    return woken;
}

// bool QWaitCondition::wait(QMutex*, unsigned long)
bool _ZN14QWaitCondition4waitEP6QMutexm(void* condition, void* mutex, unsigned long ms)
{
    release(mutex);
    const bool woken = realFunction<bool (*)(void*, void*, unsigned long)>(
        realConditionWaitMs, "_ZN14QWaitCondition4waitEP6QMutexm")(condition, mutex, ms);
    acquire(mutex);
    return woken;
}

// static QMetaObject::Connection QObject::connectImpl(const QObject*, void**, const QObject*,
//     void**, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, const int*, const QMetaObject*).
// The Connection is returned through the hidden result pointer, taken here as the first argument.
void* _ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject(
    void* result, const void* sender, void** signal, const void* receiver, void** slotPointer,
    QtPrivate::QSlotObjectBase* slot, int type, const int* types, const void* senderMetaObject)
{
    using Connect = void* (*)(void*, const void*, void**, const void*, void**, QtPrivate::QSlotObjectBase*, int,
                              const int*, const void*);
    watchSlot(slot);
    return realFunction<Connect>(realConnect,
                                 "_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14"
                                 "ConnectionTypeEPKiPK11QMetaObject")(result, sender, signal, receiver, slotPointer,
                                                                      slot, type, types, senderMetaObject);
}

// static bool QMetaObject::invokeMethodImpl(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)
bool _ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    void* object, QtPrivate::QSlotObjectBase* slot, int type, void* ret)
{
    using Invoke = bool (*)(void*, QtPrivate::QSlotObjectBase*, int, void*);
    watchSlot(slot);
    return realFunction<Invoke>(
        realInvoke, "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv")(
        object, slot, type, ret);
}

int pthread_create(pthread_t* handle, const pthread_attr_t* attributes, void* (*function)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    const Create create = realFunction<Create>(realPthreadCreate, "pthread_create");
    if (!__tsan_acquire || !isQtCoreFunction(reinterpret_cast<void*>(function)))
        return create(handle, attributes, function, argument);
    auto* start = new ThreadStart{function, argument};
    countRun(argument, true);
    const int status = create(handle, attributes, &runQtThread, start);
    if (status != 0) {
        delete start;
        countRun(argument, false);
    }
    return status;
}

} // extern "C"
