/* Resource and control ids, shared by the program, its resource script and every
   language module; a module must keep these numbers. */
#ifndef VESK_RESOURCE_IDS_H
#define VESK_RESOURCE_IDS_H

/* Icons (always taken from the program's own module, except the About icon). */
#define IDI_NORMAL          102
#define IDI_ALARM           103
#define IDI_ABOUT           106

/* Dialog templates. */
#define IDD_ABOUT           103
#define IDD_TASKLIST        129
#define IDD_OPTIONS         130
#define IDD_INPUT           133

/* Tray menu and its commands. */
#define IDR_TRAYMENU        109
#define IDM_ABOUT           104
#define IDM_EXIT            105
#define IDM_OPTIONS         32771
#define IDM_TASKLIST        32772
#define IDM_VIEWLOG         32773

/* String table: every id from IDS_FIRST to IDS_LAST, one after the other. A
   new text takes the next number and becomes IDS_LAST; it goes into both
   resource scripts (res/vesk.rc, res/vesk_it.rc) and the test modules'
   tests/lang/module.rh. */
#define IDS_TITLE           103
#define IDS_LOG_STARTED     104
#define IDS_LOG_TERMINATED  105
#define IDS_LOG_PREVIOUS    106
#define IDS_LOG_NOW         107
#define IDS_FILE_WARNING    108
#define IDS_ASK_CONTINUE    109
#define IDS_RECORDED        110
#define IDS_PROCESS_WARNING 111
#define IDS_ABOUT_TEXT      112
#define IDS_MAX_PROCESSES   113
#define IDS_MAX_FILES       114
#define IDS_PROC_PROMPT     115
#define IDS_PROC_TITLE      116
#define IDS_FILE_PROMPT     117
#define IDS_FILE_TITLE      118
#define IDS_TIP_WARNING     119
#define IDS_NOT_RECORDED    120
#define IDS_REGISTER_DONE     121
#define IDS_REGISTER_FAILED   122
#define IDS_UNREGISTER_DONE   123
#define IDS_UNREGISTER_FAILED 124
#define IDS_SIGNIN_FAILED     125
#define IDS_NO_PROGRAM_PATH   126
#define IDS_NO_MEMORY         127
#define IDS_NO_PROCESS_HELPERS 128
#define IDS_LOG_OPEN_FAILED   129
#define IDS_INI_WRITE_FAILED  130
#define IDS_TEXT_MISSING      131
#define IDS_MODULE_NOT_FOUND  132
#define IDS_SYSTEM_ERROR      133
#define IDS_SIGNIN_EVERYONE   134
#define IDS_ARG_UNKNOWN       135
#define IDS_ARG_TWICE         136
#define IDS_ARG_USAGE         137
#define IDS_MODULE_PATH_TOO_LONG 138
#define IDS_LOG_PATH_TOO_LONG 139
#define IDS_ENTRY_TOO_LONG    140
#define IDS_ENTRIES_TOO_LONG  141
#define IDS_LISTS_TOO_LONG    142
#define IDS_COPY_ENDING       143
#define IDS_COPY_STARTING     144
#define IDS_INI_READ_FAILED   145
#define IDS_INI_UNREAD_NOTE   146
#define IDS_SETTINGS_MANAGED  147
#define IDS_RECORDED_NO_LISTS 148
#define IDS_NOT_RECORDED_NO_LISTS 149
#define IDS_ENTRY_LINE_END    150
#define IDS_INI_WRITE_NOT_KEPT 151
#define IDS_HASH_ENTRY_MALFORMED 152
#define IDS_TASK_NO_HASH      153
#define IDS_FOUND_FOR_ENTRY   154

#define IDS_FIRST             IDS_TITLE
#define IDS_LAST              IDS_FOUND_FOR_ENTRY

/* Options dialog. */
#define IDC_LANG_DEFAULT    1000
#define IDC_LANG_IT         1001
#define IDC_PROC_ACTIVE     1004
#define IDC_PROC_ADD        1005
#define IDC_PROC_DELETE     1006
#define IDC_FILE_ACTIVE     1007
#define IDC_FILE_LIST       1008
#define IDC_FILE_ADD        1009
#define IDC_FILE_DELETE     1010
#define IDC_PROC_LIST       1011
#define IDC_PROC_LABEL      1012
#define IDC_FILE_LABEL      1013
#define IDC_EVENTLOG_ON     1017
#define IDC_SIGNIN          1018
/* A line under the settings that says why they cannot be changed, or what
   OK would do to a file that could not be read; empty otherwise. */
#define IDC_SETTINGS_NOTE   1019

/* Input box. */
#define IDC_INPUT_PROMPT    1014
#define IDC_INPUT_EDIT      1015

/* Task list and About. */
#define IDC_ABOUT_ICON      102
#define IDC_LIST1           1003
#define IDC_ABOUT_TEXT      1016
#define IDC_TASK_ADD_LABEL  1020
#define IDC_TASK_ADD_NAME   1021
#define IDC_TASK_ADD_PATH   1022
#define IDC_TASK_ADD_HASH   1023

/* Timers. */
#define IDT_WATCH           1
#define IDT_TASKLIST        1

/* Tray notification message. */
#define WM_TRAYNOTIFY       (WM_USER + 1)
/* The Task list offers an entry for the process list (lParam: the text). */
#define WM_OFFERPROCESSENTRY (WM_USER + 3)
/* To the main window: the language has changed (sent by Options after OK),
   and the alarm questions held while a menu was open are due. (WM_USER + 2
   is the image watch's, watch/imagewatch.h.) */
#define WM_LANGUAGECHANGED  (WM_USER + 4)
#define WM_HELDQUESTIONS    (WM_USER + 5)

#endif
