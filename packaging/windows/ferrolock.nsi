; The Windows installer of Ferrolock, built by scripts/build-windows with
; Debian's makensis from the portable folder:
;   makensis -DVERSION=1.0.4 -DVERSION_NUMERIC=1.0.4.5 -DSTAGE=<portable folder>
;            -DLISTS=<folder with files.nsh and unfiles.nsh> -DICON=<.ico> -DOUTFILE=<setup.exe>
;            packaging/windows/ferrolock.nsi
;
; Per user, without administrator rights: the program goes to
; %LOCALAPPDATA%\Programs\Ferrolock, every registry value to HKCU. The
; uninstaller removes exactly the files the installer wrote (the lists are made
; from the portable folder), then the folders if they are empty, so nothing the
; user put there is lost.
; A 64-bit installer for the 64-bit program: it runs where Ferrolock runs, and
; under Wine without its 32-bit half.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Ferrolock"
!define PUBLISHER "orvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ferrolock"
!define PROG_ID "Ferrolock.age"
; The application keeps one value, the language choice, in the Credential
; Manager under this name (plugins/secure_storage).
!define STORED_LANGUAGE "Ferrolock/ov.lang.v1"
!define CRED_TYPE_GENERIC 1

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_NUMERIC}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 orvane"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\ferro_lock.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Ferrolock" SecMain
  SectionIn RO
  SetShellVarContext current
  !include "${LISTS}\files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\ferro_lock.exe" "" "$INSTDIR\ferro_lock.exe" 0

  ; Opening a .age file unlocks it: Ferrolock starts with the file chosen.
  WriteRegStr HKCU "Software\Classes\.age" "" "${PROG_ID}"
  WriteRegStr HKCU "Software\Classes\.age" "Content Type" "application/x-age-encryption"
  WriteRegStr HKCU "Software\Classes\${PROG_ID}" "" "age encrypted file"
  WriteRegStr HKCU "Software\Classes\${PROG_ID}\DefaultIcon" "" "$INSTDIR\ferro_lock.exe,0"
  WriteRegStr HKCU "Software\Classes\${PROG_ID}\shell\open\command" "" '"$INSTDIR\ferro_lock.exe" "%1"'
  WriteRegStr HKCU "Software\Classes\Applications\ferro_lock.exe\shell\open\command" "" '"$INSTDIR\ferro_lock.exe" "%1"'
  WriteRegStr HKCU "Software\Classes\Applications\ferro_lock.exe\SupportedTypes" ".age" ""

  ; The entry in "Apps and features".
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ferro_lock.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; Explorer picks up the new file type at once.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !include "${LISTS}\unfiles.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  ; The file type only while it still points at us.
  ReadRegStr $0 HKCU "Software\Classes\.age" ""
  StrCmp $0 "${PROG_ID}" 0 +2
    DeleteRegKey HKCU "Software\Classes\.age"
  DeleteRegKey HKCU "Software\Classes\${PROG_ID}"
  DeleteRegKey HKCU "Software\Classes\Applications\ferro_lock.exe"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The language choice is the only thing the program stores.
  System::Call 'advapi32::CredDeleteW(w "${STORED_LANGUAGE}", i ${CRED_TYPE_GENERIC}, i 0) i'

  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
