/* Entry points looked up by name at run time, where the platform may lack them. */
#ifndef VESK_ENTRYPOINT_H
#define VESK_ENTRYPOINT_H

#include <windows.h>

/* An entry point under its real prototype. The detour through a plain
   function pointer type is the portable way to change a function pointer's
   type without a warning. */
template <typename T>
inline T EntryPointAs(FARPROC pfn)
{
    typedef void (*AnyProc)(void);
    return reinterpret_cast<T>(reinterpret_cast<AnyProc>(pfn));
}

typedef HMODULE (WINAPI *GetModuleHandleProc)(LPCSTR lpszModuleName);
typedef FARPROC (WINAPI *GetProcAddressProc)(HMODULE hModule, LPCSTR lpszName);

/* An entry point of a module that is already loaded, or null. The two calls
   come from the caller's own service table, so each module's tests keep
   faking exactly what they fake. */
template <typename T>
inline T LookUpLoadedEntry(GetModuleHandleProc pfnGetModuleHandle, GetProcAddressProc pfnGetProcAddress,
                           LPCSTR lpszModule, LPCSTR lpszName)
{
    HMODULE hModule = pfnGetModuleHandle(lpszModule);
    if (hModule == NULL)
        return NULL;
    return EntryPointAs<T>(pfnGetProcAddress(hModule, lpszName));
}

/* An entry point of a system module that is already loaded, through the
   platform's own calls; null where the platform lacks it. */
template <typename T>
inline T LookUpSystemEntry(LPCSTR lpszModule, LPCSTR lpszName)
{
    return LookUpLoadedEntry<T>(GetModuleHandleA, GetProcAddress, lpszModule, lpszName);
}

#endif
