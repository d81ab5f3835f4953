// SPDX-License-Identifier: MIT
// Preloaded into the ThreadSanitizer run of the test suite (tests/sanitize/run-check.sh).
//
// Debian's Qt is not built with ThreadSanitizer, so the sanitizer cannot see the
// synchronisation inside Qt that the download and install services (workers in plain
// QThreads that start and end again, the registry under a QMutex, queued calls to and from
// them) and the tests' QMutex-guarded helpers rely on. The texture loading needs none of this: it uses
// standard threads, mutexes and condition variables only, which the sanitizer sees itself. What is shown to
// it:
//   - QMutex: lock and unlock are compiled into libQt5Core and end in futex calls, so every
//     access guarded by a QMutex looked unguarded and was reported as a race;
//   - the end of a QThread: Qt's threads are detached, and QThread::wait() returns through a
//     QMutex of Qt's own, so nothing ordered a thread's last accesses before the delete of
//     its object that follows wait();
//   - an event posted to another thread (a queued call, a deleteLater): Qt queues it under
//     its own lock and wakes the receiving thread's glib main context, which then delivers
//     and deletes it, so the delete looked unordered after the allocation; the same for the
//     events that the application object drops at exit;
//   - the eventfd through which glib wakes a thread's event loop: made on that thread,
//     published to the threads that post to it and closed by it under Qt's locks, so the
//     wake-ups from other threads looked like races on the descriptor;
//   - a functor handed to QObject::connect or QMetaObject::invokeMethod and called on
//     another thread: Qt hands it over under its own locks, so the functor's captures looked
//     unguarded where the other thread read them.
// This shim tells the sanitizer about these, around the Qt functions that the
// instrumented code calls. It silences no report of the library's threads: an access there
// that no lock, thread end or hand-over orders is still reported. The one thing it leaves
// out is named at isQtHelperThread below.
//
// It is not linked against Qt; it finds the real functions with dlsym(RTLD_NEXT), so
// preloading it into processes that do not use Qt (ctest, cmake, python3) is harmless.

#include <QtCore/qdeadlinetimer.h>
#include <QtCore/qobjectdefs.h>
#include <QtCore/qstring.h>
#include <QtCore/qthread.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <unordered_map>

extern "C" {
// Weak: in a process without ThreadSanitizer these stay null and the shim only forwards.
void __tsan_acquire(void* address) __attribute__((weak));
void __tsan_release(void* address) __attribute__((weak));
void __tsan_ignore_thread_begin() __attribute__((weak));
void __tsan_ignore_thread_end() __attribute__((weak));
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
// own between unrelated threads; the only orderings are the acquire and release calls. What
// is done under the lock (the tables' allocations too) is hidden from the sanitizer as well:
// it is the shim's bookkeeping, not the program's.
class SpinLock
{
public:
    void lock()
    {
        while (flag.test_and_set(std::memory_order_acquire))
            sched_yield();
        if (__tsan_ignore_thread_begin && __tsan_ignore_thread_end)
            __tsan_ignore_thread_begin();
    }
    void unlock()
    {
        if (__tsan_ignore_thread_begin && __tsan_ignore_thread_end)
            __tsan_ignore_thread_end();
        flag.clear(std::memory_order_release);
    }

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

// The library's own threads: plain QThreads that run its workers (the download and install
// services), told apart from Qt's by the names the library gives them ("rezuvevar ...").
SpinLock namedLock;
std::unordered_map<const void*, bool>* libraryNamed = nullptr;

bool isLibraryThread(const void* thread)
{
    namedLock.lock();
    bool named = false;
    if (libraryNamed) {
        const auto it = libraryNamed->find(thread);
        named = it != libraryNamed->end() && it->second;
    }
    namedLock.unlock();
    return named;
}

// Qt's own helper threads: plain QThreads (the network bearer thread, the HTTP thread of
// QNetworkAccessManager, QtTest's watchdog), the D-Bus connection thread and Qt's daemon
// threads. They run only Qt's uninstrumented code and hand everything over through Qt's
// queues; their memory accesses are left out, their synchronisation is kept. Any QThread
// subclass of a program (the tests') and the library's named threads are watched in full; a
// plain QThread that a test uses to run its own code through moveToThread is not: Qt's
// implicitly shared values, whose last owner frees them inside uninstrumented Qt, would look
// unordered there.
bool isQtHelperThread(void* thread)
{
    if (isLibraryThread(thread))
        return false;
    // The dynamic type's mangled name; compared as text, so that the shim refers to no
    // type information of Qt's.
    const char* type = typeid(*static_cast<QObject*>(static_cast<QThread*>(thread))).name();
    return std::strcmp(type, "7QThread") == 0 || std::strcmp(type, "13QDaemonThread") == 0
           || std::strncmp(type + std::strspn(type, "0123456789"), "QDBus", 5) == 0;
}

// Runs Qt's thread function, whose argument is the QThread object, and records its end.
void* runQtThread(void* data)
{
    const ThreadStart start = *static_cast<ThreadStart*>(data);
    delete static_cast<ThreadStart*>(data);
    const bool ignored = __tsan_ignore_thread_begin && __tsan_ignore_thread_end
                         && isQtHelperThread(start.argument);
    if (ignored)
        __tsan_ignore_thread_begin();
    void* result = start.function(start.argument);
    if (ignored)
        __tsan_ignore_thread_end();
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
// every call, on whatever thread the call happens, and every call before the destruction: Qt
// drops its references with ordered atomics inside libQt5Core, so the last one may go on
// another thread than the call (a functor posted by invokeMethod, called by the receiver's
// thread while the posting thread still holds its reference).
using SlotImpl = void (*)(int, QtPrivate::QSlotObjectBase*, QObject*, void**, bool*);
static_assert(sizeof(QtPrivate::QSlotObjectBase) == 2 * sizeof(void*),
              "QSlotObjectBase is a ref count and a function");
constexpr int kSlotDestroy = 0; // QSlotObjectBase::Destroy

SpinLock slotsLock;
std::unordered_map<const void*, SlotImpl>* slotImpls = nullptr;
// Functors that invokeMethod is still queueing, with the thread queueing them: Qt allocates the
// event inside that call, after the hand-over above, so the receiving thread waits until the
// call has returned (and handed over again) before it calls the functor and frees the event.
std::unordered_map<const void*, pthread_t>* slotsPosting = nullptr;

bool postingElsewhere(const void* slot)
{
    bool elsewhere = false;
    slotsLock.lock();
    if (slotsPosting) {
        const auto it = slotsPosting->find(slot);
        elsewhere = it != slotsPosting->end() && !pthread_equal(it->second, pthread_self());
    }
    slotsLock.unlock();
    return elsewhere;
}

void setPosting(const void* slot, bool posting)
{
    slotsLock.lock();
    if (!slotsPosting)
        slotsPosting = new std::unordered_map<const void*, pthread_t>;
    if (posting)
        (*slotsPosting)[slot] = pthread_self();
    else
        slotsPosting->erase(slot);
    slotsLock.unlock();
}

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
    while (postingElsewhere(slot))
        sched_yield();
    acquire(slot);
    impl(which, slot, receiver, args, ret);
    if (which != kSlotDestroy)
        release(slot);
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

// Wake-up descriptors made by eventfd, each with the address its hand-over is ordered on.
constexpr int kMaxTrackedFds = 4096;
std::atomic<bool> isWakeUpFd[kMaxTrackedFds];
char wakeUpFdSync[kMaxTrackedFds];

// Minimal glib declarations, the layout of glib 2: GSource begins with callback_data,
// callback_funcs and source_funcs.
using GBoolean = int;
struct GSourceFuncsLayout
{
    GBoolean (*prepare)(void* source, int* timeout);
    GBoolean (*check)(void* source);
    GBoolean (*dispatch)(void* source, void* callback, void* userData);
    void (*finalize)(void* source);
    void* closureCallback;
    void* closureMarshal;
};

// A copy of a source's functions that first takes up what was posted to its main context.
struct WrappedSourceFuncs
{
    GSourceFuncsLayout funcs; // first: glib sees a pointer to this
    const GSourceFuncsLayout* original;
};

std::atomic<void*> realSourceGetContext{nullptr};

void* contextOf(void* source)
{
    return realFunction<void* (*)(void*)>(realSourceGetContext, "g_source_get_context")(source);
}

const GSourceFuncsLayout* originalFuncs(void* source)
{
    auto* funcs = *reinterpret_cast<WrappedSourceFuncs**>(static_cast<char*>(source) + 2 * sizeof(void*));
    return funcs->original;
}

GBoolean wrappedPrepare(void* source, int* timeout)
{
    if (void* context = contextOf(source))
        acquire(context);
    return originalFuncs(source)->prepare(source, timeout);
}

GBoolean wrappedCheck(void* source)
{
    if (void* context = contextOf(source))
        acquire(context);
    return originalFuncs(source)->check(source);
}

GBoolean wrappedDispatch(void* source, void* callback, void* userData)
{
    if (void* context = contextOf(source))
        acquire(context);
    return originalFuncs(source)->dispatch(source, callback, userData);
}

std::atomic<void*> realLock{nullptr}, realTryLock{nullptr}, realUnlock{nullptr};
std::atomic<void*> realLockInternal{nullptr}, realLockInternalTimed{nullptr}, realUnlockInternal{nullptr};
std::atomic<void*> realWaitDeadline{nullptr}, realWaitMs{nullptr}, realPthreadCreate{nullptr};
std::atomic<void*> realEventFd{nullptr}, realWrite{nullptr}, realClose{nullptr};
std::atomic<void*> realSourceNew{nullptr}, realContextWakeup{nullptr}, realContextDefault{nullptr};
std::atomic<void*> realAppDtor[6];
SpinLock wrappedLock;
std::unordered_map<const void*, WrappedSourceFuncs*>* wrappedFuncs = nullptr;
std::atomic<void*> realConnect{nullptr}, realInvoke{nullptr}, realSetObjectName{nullptr};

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
    const bool locked = realFunction<bool (*)(void*, int)>(realTryLock, "_ZN6QMutex7tryLockEi")(mutex,
                                                                                                timeout);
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
    const bool locked = realFunction<bool (*)(void*, int)>(realLockInternalTimed,
                                                           "_ZN11QBasicMutex12lockInternalEi")(mutex,
                                                                                               timeout);
    if (locked)
        acquire(mutex);
    return locked;
}

void _ZN11QBasicMutex14unlockInternalEv(void* mutex)
{
    release(mutex);
    realFunction<void (*)(void*)>(realUnlockInternal, "_ZN11QBasicMutex14unlockInternalEv")(mutex);
}

// void QObject::setObjectName(const QString&): notes the library's threads by their names.
void _ZN7QObject13setObjectNameERK7QString(void* object, const QString& name)
{
    static const char kPrefix[] = "rezuvevar ";
    const int length = int(sizeof(kPrefix) - 1);
    bool library = name.size() >= length;
    for (int i = 0; library && i < length; ++i)
        library = name.constData()[i].unicode() == ushort(kPrefix[i]);
    namedLock.lock();
    if (!libraryNamed)
        libraryNamed = new std::unordered_map<const void*, bool>;
    (*libraryNamed)[object] = library;
    namedLock.unlock();
    realFunction<void (*)(void*, const QString&)>(realSetObjectName,
                                                  "_ZN7QObject13setObjectNameERK7QString")(object, name);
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
    const bool finished = realFunction<bool (*)(void*, unsigned long)>(realWaitMs,
                                                                       "_ZN7QThread4waitEm")(thread, ms);
    if (finished && __tsan_acquire) {
        awaitThreadEnd(thread);
        acquire(thread);
    }
    return finished;
}

// static QMetaObject::Connection QObject::connectImpl(const QObject*, void**, const QObject*,
//     void**, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, const int*, const QMetaObject*).
// The Connection is returned through the hidden result pointer, taken here as the first argument.
void* _ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject(
    void* result, const void* sender, void** signal, const void* receiver, void** slotPointer,
    QtPrivate::QSlotObjectBase* slot, int type, const int* types, const void* senderMetaObject)
{
    using Connect = void* (*)(void*, const void*, void**, const void*, void**, QtPrivate::QSlotObjectBase*,
                              int, const int*, const void*);
    watchSlot(slot);
    void* connection = realFunction<Connect>(
        realConnect, "_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14"
                     "ConnectionTypeEPKiPK11QMetaObject")(result, sender, signal, receiver, slotPointer, slot,
                                                          type, types, senderMetaObject);
    // The connection records that connect() made belong to the hand-over too: the thread
    // that calls the slot may be the one that deletes the sender with them.
    if (slot)
        release(slot);
    return connection;
}

// static bool QMetaObject::invokeMethodImpl(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)
bool _ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    void* object, QtPrivate::QSlotObjectBase* slot, int type, void* ret)
{
    using Invoke = bool (*)(void*, QtPrivate::QSlotObjectBase*, int, void*);
    watchSlot(slot);
    // A blocking call waits for the receiver, which must not wait for it in turn.
    const bool posting = slot && __tsan_acquire && type != Qt::BlockingQueuedConnection;
    if (posting)
        setPosting(slot, true);
    const bool invoked = realFunction<Invoke>(
        realInvoke,
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv")(
        object, slot, type, ret);
    if (posting) {
        release(slot);
        setPosting(slot, false);
    }
    return invoked;
}

int eventfd(unsigned int initial, int flags)
{
    const int fd = realFunction<int (*)(unsigned int, int)>(realEventFd, "eventfd")(initial, flags);
    if (fd >= 0 && fd < kMaxTrackedFds) {
        isWakeUpFd[fd].store(true, std::memory_order_relaxed);
        release(&wakeUpFdSync[fd]);
    }
    return fd;
}

ssize_t write(int fd, const void* data, size_t size)
{
    const bool wakeUp = fd >= 0 && fd < kMaxTrackedFds && isWakeUpFd[fd].load(std::memory_order_relaxed);
    if (wakeUp)
        acquire(&wakeUpFdSync[fd]);
    const ssize_t written = realFunction<ssize_t (*)(int, const void*, size_t)>(realWrite, "write")(fd, data,
                                                                                                    size);
    if (wakeUp)
        release(&wakeUpFdSync[fd]);
    return written;
}

int close(int fd)
{
    if (fd >= 0 && fd < kMaxTrackedFds && isWakeUpFd[fd].exchange(false, std::memory_order_relaxed))
        acquire(&wakeUpFdSync[fd]);
    return realFunction<int (*)(int)>(realClose, "close")(fd);
}

// GSource* g_source_new(GSourceFuncs*, guint)
void* g_source_new(GSourceFuncsLayout* funcs, unsigned int size)
{
    using SourceNew = void* (*)(GSourceFuncsLayout*, unsigned int);
    const SourceNew create = realFunction<SourceNew>(realSourceNew, "g_source_new");
    if (!__tsan_acquire || !funcs)
        return create(funcs, size);
    wrappedLock.lock();
    if (!wrappedFuncs)
        wrappedFuncs = new std::unordered_map<const void*, WrappedSourceFuncs*>;
    WrappedSourceFuncs*& wrapped = (*wrappedFuncs)[funcs];
    if (!wrapped) {
        wrapped = new WrappedSourceFuncs{*funcs, funcs};
        wrapped->funcs.prepare = funcs->prepare ? &wrappedPrepare : nullptr;
        wrapped->funcs.check = funcs->check ? &wrappedCheck : nullptr;
        wrapped->funcs.dispatch = funcs->dispatch ? &wrappedDispatch : nullptr;
    }
    WrappedSourceFuncs* use = wrapped;
    wrappedLock.unlock();
    return create(&use->funcs, size);
}

// void g_main_context_wakeup(GMainContext*): Qt's wakeUp, after it has queued an event.
void g_main_context_wakeup(void* context)
{
    using Wakeup = void (*)(void*);
    if (context)
        release(context);
    else if (__tsan_release)
        release(realFunction<void* (*)()>(realContextDefault, "g_main_context_default")());
    realFunction<Wakeup>(realContextWakeup, "g_main_context_wakeup")(context);
}

// The application object's destructors drop the events still queued for the main thread;
// whatever other threads posted to it is ordered before.
#define REZUV_APP_DESTRUCTOR(index, symbol)                                                                  \
    void symbol(void* application)                                                                           \
    {                                                                                                        \
        if (__tsan_acquire)                                                                                  \
            acquire(realFunction<void* (*)()>(realContextDefault, "g_main_context_default")());              \
        realFunction<void (*)(void*)>(realAppDtor[index], #symbol)(application);                             \
    }
REZUV_APP_DESTRUCTOR(0, _ZN12QApplicationD1Ev)
REZUV_APP_DESTRUCTOR(1, _ZN12QApplicationD2Ev)
REZUV_APP_DESTRUCTOR(2, _ZN15QGuiApplicationD1Ev)
REZUV_APP_DESTRUCTOR(3, _ZN15QGuiApplicationD2Ev)
REZUV_APP_DESTRUCTOR(4, _ZN16QCoreApplicationD1Ev)
REZUV_APP_DESTRUCTOR(5, _ZN16QCoreApplicationD2Ev)
#undef REZUV_APP_DESTRUCTOR

int pthread_create(pthread_t* handle, const pthread_attr_t* attributes, void* (*function)(void*),
                   void* argument)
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
