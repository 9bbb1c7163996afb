/* The main of both test programs: GoogleTest's own, with one step before it.

   On Windows GoogleTest keeps its per-thread values (the SCOPED_TRACE stack,
   the result reporter) in a registry that starts a watcher thread for a thread
   the first time it touches one. In a short test that happens a few
   milliseconds before the program ends, and on a loaded machine the watcher
   can still be in its start-up when the process ends. 32-bit Wine 8 does not
   survive that: its loader dies with SIGSEGV (exit code 139) as the
   half-started thread is stopped, after the test has passed. So the watcher of
   the main thread is started here, and the tests begin once it has run its
   thread-attach callbacks, which it does only after Wine's start-up of it. */
#include <windows.h>

#include <gtest/gtest.h>

namespace {

HANDLE hThreadAttached;

void NTAPI OnTlsEvent(PVOID, DWORD dwReason, PVOID)
{
    if (dwReason == DLL_THREAD_ATTACH && hThreadAttached != nullptr)
        SetEvent(hThreadAttached);
}

} // namespace

/* A TLS callback: the loader calls it in every new thread of the program. */
#ifdef _MSC_VER
#ifdef _WIN64
#pragma comment(linker, "/INCLUDE:_tls_used")
#pragma comment(linker, "/INCLUDE:vesk_test_tls_callback")
#else
#pragma comment(linker, "/INCLUDE:__tls_used")
#pragma comment(linker, "/INCLUDE:_vesk_test_tls_callback")
#endif
#pragma const_seg(".CRT$XLV")
extern "C" const PIMAGE_TLS_CALLBACK vesk_test_tls_callback = OnTlsEvent;
#pragma const_seg()
#else
extern "C" const PIMAGE_TLS_CALLBACK vesk_test_tls_callback
    __attribute__((section(".CRT$XLV"), used)) = OnTlsEvent;
#endif

int main(int argc, char **argv)
{
    hThreadAttached = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    {
        /* The first per-thread value of this thread: its watcher starts. */
        testing::ScopedTrace first(__FILE__, __LINE__, "start");
    }
    /* Bounded: a watcher that never comes leaves the tests as they were. */
    if (hThreadAttached != nullptr)
        WaitForSingleObject(hThreadAttached, 60000);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
