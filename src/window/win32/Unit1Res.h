// SPDX-License-Identifier: MIT
#pragma once

// Identifiers of the main window's resources (resources/Unit1.rc). Plain macros: the resource
// compiler reads this file too.

#define IDI_MAINICON 1

#define IDD_FORM1 100

#define IDC_LBLIP 101
#define IDC_LBLPORT 102
#define IDC_LBLURL 103
#define IDC_BTNINFO 104
#define IDC_MEMO1 105
#define IDC_BTNCLOSE 106
#define IDC_EDTIP 107
#define IDC_EDTPORT 108

// UdpSocket1's settings.
#define IDS_UDPSOCKET1_ACTIVE 201
#define IDS_UDPSOCKET1_BLOCKMODE 202
#define IDS_UDPSOCKET1_REMOTEHOST 203
#define IDS_UDPSOCKET1_REMOTEPORT 204
