// The resource module chosen by a language code, with the message boxes
// recorded: the set-up that the resource module's tests share.
#ifndef VESK_RESMOD_FIXTURE_H
#define VESK_RESMOD_FIXTURE_H

#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "base/globals.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"
#include "test_util.h"

class ResModFixture : public ::testing::Test {
protected:
    std::wstring code;
    void SetUp() override
    {
        vt::UseBuiltInTextsAndRecordBoxes();
        szAppTitle[0] = L'\0';   /* as at start-up, before the title is loaded */
        vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), vt::ExeDir());
        ZeroMemory(&Settings, sizeof(Settings));
        code.assign(1, L'\0');
        Settings.lpszIntlDll = &code[0];
    }
    void TearDown() override
    {
        FreeLanguageModule();
        if (hTrayMenu) DestroyMenu(hTrayMenu);
        hTrayMenu = NULL;
        Settings.lpszIntlDll = NULL;
        vt::StopRecordingBoxes();
    }
    void Load(const char *lang)
    {
        code = vt::W(lang);
        Settings.lpszIntlDll = &code[0];
        LoadLanguageModule(Settings.lpszIntlDll);
    }
};

#endif
