// Resource ids of the test library; only the #define lines are read by the resource compiler.
#pragma once
#define IDS_GREETING 17
#define IDS_LAST (65535)
#define IDR_BLOB 0x65
