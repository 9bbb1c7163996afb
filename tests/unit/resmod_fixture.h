// The resource module chosen by a language code, with the message boxes
// recorded: the set-up that the resource module's tests share.
#ifndef VESK_RESMOD_FIXTURE_H
#define VESK_RESMOD_FIXTURE_H

#include <gtest/gtest.h>
#include <windows.h>
#include "base/globals.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"
#include "test_util.h"

class ResModFixture : public ::testing::Test {
protected:
    char code[256] = "";
    void SetUp() override
    {
        vt::UseBuiltInTextsAndRecordBoxes();
        szAppTitle[0] = '\0';   /* as at start-up, before the title is loaded */
        lstrcpynA(szProgramDir, vt::ExeDir().c_str(), MAX_PATH);
        ZeroMemory(&Settings, sizeof(Settings));
        Settings.lpszIntlDll = code;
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
        lstrcpynA(code, lang, sizeof(code));
        LoadLanguageModule(Settings.lpszIntlDll);
    }
};

#endif
