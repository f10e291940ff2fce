// Resource ids of the module, grouped by the dialog or table that uses them.
// Read by the resource script and by the code, so plain #defines only.
#pragma once

// Parameter record, property list and formula tables
#define IDR_PARM 16
#define IDR_PIPL 16
#define IDR_TABLES 16000

// About box
#define IDD_ABOUT 103
#define IDC_ABOUT_TITLE 1100
#define IDC_ABOUT_COPYRIGHT 1101
#define IDC_ABOUT_AUTHOR 1102

// Formula editor: tall and compact templates with the same controls. Formula
// i has edit control 1000 + i and error mark 1023 + i; slider k has control
// 1007 + k and value label 1015 + k.
#define IDD_EDITOR_TALL 101
#define IDD_EDITOR_COMPACT 102
#define IDI_ERROR_MARK 201
#define IDC_FORMULA_FIRST 1000
#define IDC_LOAD 1004
#define IDC_SAVE 1005
#define IDC_MAKE 1006
#define IDC_SLIDER_FIRST 1007
#define IDC_SLIDER_LAST 1014
#define IDC_VALUE_FIRST 1015
#define IDC_MARK_FIRST 1023
#define IDC_PREVIEW_FRAME 1027
#define IDC_LABEL_A 1028

// Standalone filter dialog: the sliders, value labels and preview frame of
// the editor, with a text label beside each map pair and each slider.
#define IDD_SMALL 105
#define IDC_MAP_LABEL_FIRST 1050
#define IDC_CONTROL_LABEL_FIRST 1054

// Messages
#define IDS_SETTINGS_FILTER 2000
#define IDS_SETTINGS_OPEN_FAILED 2001
#define IDS_SETTINGS_WRITE_FAILED 2002
#define IDS_SETTINGS_READ_FAILED 2003
#define IDS_SAMPLE_FAILED 2004
#define IDS_NO_MEMORY 2005
#define IDS_FILTER_EXISTS 2006
#define IDS_FILTER_CREATE_FAILED 2007
#define IDS_FILTER_CREATE_FAILED_SHARE 2008
#define IDS_FILTER_WRITE_FAILED 2009
#define IDS_FILTER_CREATED 2010

// Build dialog
#define IDD_BUILD 104
#define IDC_BUILD_CATEGORY 1200
#define IDC_BUILD_TITLE 1201
#define IDC_BUILD_COPYRIGHT 1202
#define IDC_BUILD_AUTHOR 1203
#define IDC_BUILD_FILE_NAME 1204
#define IDC_BUILD_MAP_LABEL 1205      // 1205 + i, map i
#define IDC_BUILD_CONTROL_LABEL 1209  // 1209 + j, control j
#define IDC_BUILD_MAP_BOX 1217        // 1217 + i
#define IDC_BUILD_CONTROL_BOX 1221    // 1221 + j
// Its default texts, which a filter made on the command line gets as well.
#define BUILD_DEFAULT_CATEGORY "Synthetic"
#define BUILD_DEFAULT_TITLE "Untitled"
#define BUILD_DEFAULT_COPYRIGHT "Copyright (c) 2026 the Corvella project\r\nAll rights reserved."
#define BUILD_DEFAULT_AUTHOR "Anonymous"
