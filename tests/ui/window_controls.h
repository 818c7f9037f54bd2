#pragma once

// The object names the window tests find controls by, by what each control
// is. The numbered ones are the controls of the dialog templates that have
// no member of their own.
namespace controls {

// The schedule list window.
inline constexpr const char* kScheduleList = "m_scheduleList";
inline constexpr const char* kAdd = "control1019";
inline constexpr const char* kDelete = "control1020";
inline constexpr const char* kEdit = "control1021";
inline constexpr const char* kRecordedFiles = "control1022";
inline constexpr const char* kStatusLine = "statusText";
inline constexpr const char* kFilesMenu = "filesMenu";
inline constexpr const char* kTrayMenu = "trayMenu";
inline constexpr const char* kTrayAutostart = "trayAutostart";
inline constexpr const char* kTrayExit = "trayExit";

// The schedule editor.
inline constexpr const char* kTitle = "m_editTitle";
inline constexpr const char* kDays[7] = {"control1024", "control1025", "control1026", "control1027",
                                         "control1028", "control1029", "control1030"};  // Monday first
inline constexpr const char* kStartTime = "control1031";
inline constexpr const char* kMinutes = "m_editMinutes";
inline constexpr const char* kEnabled = "control1033";
inline constexpr const char* kSave = "control1034";
inline constexpr const char* kCancel = "control1035";
inline constexpr const char* kType = "control1036";
inline constexpr const char* kUrl = "m_editUrl";

// The settings dialog: a field for each key, named after it, and its buttons;
// the window menu's and the tray menu's items that open it.
inline constexpr const char* kSettingsSave = "settingsSave";
inline constexpr const char* kSettingsCancel = "settingsCancel";
inline constexpr const char* kSettingsItem = "settingsItem";
inline constexpr const char* kTraySettings = "traySettings";

// "휴대폰으로 듣기": the tray menu's item and its dialog.
inline constexpr const char* kTrayPhone = "trayPhone";
inline constexpr const char* kPhoneAddress = "phoneAddress";
inline constexpr const char* kPhoneCode = "phoneCode";
inline constexpr const char* kPhoneCopy = "phoneCopy";
inline constexpr const char* kPhoneOff = "phoneOff";
inline constexpr const char* kPhoneClose = "phoneClose";

// The about box.
inline constexpr const char* kAboutOk = "control1";

}  // namespace controls
