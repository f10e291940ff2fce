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

// Formula editor
#define IDI_ERROR_MARK 201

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
