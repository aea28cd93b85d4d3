; The per-user Windows installer of VRK Auto Backup, built by makensis (Debian's nsis) from the
; Windows build: the target vrk_installer (cmake/packaging.cmake) passes
;   VRK_VERSION         major.minor.patch, as the zip's name and "Apps & Features" show it
;   VRK_VERSION4        the four numbers of the version record
;   VRK_VERSION_HEADER  the generated version_resource.h, whose copyright line the setup
;                       program's version record shows as the program's does
;   VRK_EXE             the built VRK_Auto_Backup.exe, stripped
;   VRK_README          the built "Read Me.txt"
;   VRK_ICON            the program's icon
;   VRK_OUTFILE         the setup program to write
;
; Installs into the user's own programs folder without elevation. Installing over an older
; version replaces the program and the note and leaves the program's settings, log and backups
; alone. The uninstaller removes what it installed and the Startup shortcuts that start this
; copy of the program; it asks before it removes the settings and the log, never removes
; backups or anything else, and removes a folder only when that leaves it empty.
;
; Uninstaller options: /S (silent; keeps settings and log unless told), /REMOVEDATA=1 (removes
; settings and log without asking), /REMOVEDATA=0 (keeps them without asking).

!macro RequireDefine name
  !ifndef ${name}
    !error "${name} is not defined: build this through CMake (the target vrk_installer)"
  !endif
!macroend
!insertmacro RequireDefine VRK_VERSION
!insertmacro RequireDefine VRK_VERSION4
!insertmacro RequireDefine VRK_VERSION_HEADER
!insertmacro RequireDefine VRK_EXE
!insertmacro RequireDefine VRK_README
!insertmacro RequireDefine VRK_ICON
!insertmacro RequireDefine VRK_OUTFILE

!searchparse /file "${VRK_VERSION_HEADER}" '#define VRK_COMPANY_TEXT "' VRK_COMPANY '"'
!searchparse /file "${VRK_VERSION_HEADER}" '#define VRK_COPYRIGHT_TEXT "' VRK_COPYRIGHT '"'

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!define PRODUCT "VRK Auto Backup"
!define PROGRAM "VRK_Auto_Backup.exe"
!define README "Read Me.txt"
!define UNINSTALLER "Uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The folder in the user's local application data where the program keeps its files when it
; does not keep them beside itself.
!define USER_FILES "$LOCALAPPDATA\${PRODUCT}"
!define RUNNING_TEXT "${PRODUCT} is running from $INSTDIR. Close it (the menu of its icon in \
the notification area: Exit), then press Retry."

Name "${PRODUCT}"
OutFile "${VRK_OUTFILE}"
; $LOCALAPPDATA of the current user: where per-user programs go.
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An earlier install's folder, when there is one.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VRK_VERSION}"

VIProductVersion "${VRK_VERSION4}"
VIFileVersion "${VRK_VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${VRK_COMPANY}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${VRK_COPYRIGHT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VRK_VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VRK_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VRK_VERSION}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${VRK_ICON}"
!define MUI_UNICON "${VRK_ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\${README}"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Leaves in $0 "1" while the program in $INSTDIR runs, "0" otherwise. Windows keeps a running
; program's file open without write sharing, so opening it for writing fails only then (or
; when the file is not there, which is ruled out first).
!macro ProgramRunning un
Function ${un}ProgramRunning
  StrCpy $0 0
  ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
    Return
  ${EndIf}
  ClearErrors
  FileOpen $1 "$INSTDIR\${PROGRAM}" a
  ${If} ${Errors}
    StrCpy $0 1
  ${Else}
    FileClose $1
  ${EndIf}
FunctionEnd
!macroend
!insertmacro ProgramRunning ""
!insertmacro ProgramRunning "un."

; Returns once the program in $INSTDIR is not running; aborts the install or uninstall,
; having changed nothing, when the user cancels (the silent answer), with exit code 2.
!macro WaitUntilClosed un
Function ${un}WaitUntilClosed
  check:
  Call ${un}ProgramRunning
  ${If} $0 == 0
    Return
  ${EndIf}
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${RUNNING_TEXT}" /SD IDCANCEL IDRETRY check
  SetErrorLevel 2
  Abort "${PRODUCT} is running from $INSTDIR: nothing was changed."
FunctionEnd
!macroend
!insertmacro WaitUntilClosed ""
!insertmacro WaitUntilClosed "un."

; The size in bytes of the file $0, added to $2.
Function AddFileBytes
  ClearErrors
  FileOpen $1 "$0" r
  ${IfNot} ${Errors}
    FileSeek $1 0 END $0
    FileClose $1
    IntOp $2 $2 + $0
  ${EndIf}
FunctionEnd

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call WaitUntilClosed

  ; The program arrives under a temporary name and then takes its place in one step, so that a
  ; failure (a full disk, the program started meanwhile) leaves the version that was there.
  Delete "$INSTDIR\${PROGRAM}.new"
  ClearErrors
  File "/oname=${PROGRAM}.new" "${VRK_EXE}"
  ${If} ${Errors}
    Delete "$INSTDIR\${PROGRAM}.new"
    SetErrorLevel 2
    Abort "Could not write $INSTDIR\${PROGRAM}.new: nothing was changed."
  ${EndIf}
  ; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
  System::Call 'kernel32::MoveFileExW(w "$INSTDIR\${PROGRAM}.new", w "$INSTDIR\${PROGRAM}", i 9) i .r0 ?e'
  Pop $1
  ${If} $0 == 0
    Delete "$INSTDIR\${PROGRAM}.new"
    SetErrorLevel 2
    Abort "Could not replace $INSTDIR\${PROGRAM} (error $1): the version there stays."
  ${EndIf}

  File "/oname=${README}" "${VRK_README}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  ; "Apps & Features": what it is, where, how to remove it, and how much room the files
  ; installed here take (KB, rounded up); settings, log and backups are the user's.
  StrCpy $2 0
  StrCpy $0 "$INSTDIR\${PROGRAM}"
  Call AddFileBytes
  StrCpy $0 "$INSTDIR\${README}"
  Call AddFileBytes
  StrCpy $0 "$INSTDIR\${UNINSTALLER}"
  Call AddFileBytes
  IntOp $2 $2 + 1023
  IntOp $2 $2 / 1024
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VRK_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${VRK_COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The identity of the file or folder $0 (volume serial number and file index), into $0; ""
; when it cannot be opened. Two spellings of one file (short names, letter case) share it.
; Uses $1 to $6.
Function un.FileIdentity
  ; No access asked, every sharing allowed, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS (folders).
  System::Call 'kernel32::CreateFileW(w r0, i 0, i 7, p 0, i 3, i 0x02000000, p 0) p .r1'
  StrCpy $0 ""
  ${If} $1 == -1
    Return
  ${EndIf}
  ; BY_HANDLE_FILE_INFORMATION: attributes, three FILETIMEs, the volume's serial number, size,
  ; links, file index.
  System::Call '*(&i52) p .r2'
  System::Call 'kernel32::GetFileInformationByHandle(p r1, p r2) i .r3'
  ${If} $3 <> 0
    System::Call '*$2(i, i, i, i, i, i, i, i .r4, i, i, i, i .r5, i .r6)'
    StrCpy $0 "$4:$5:$6"
  ${EndIf}
  System::Free $2
  System::Call 'kernel32::CloseHandle(p r1)'
FunctionEnd

; The file that shortcut $0 starts, into $0; "" when it cannot be read.
Function un.ShortcutTarget
  StrCpy $3 ""
  ; CLSID_ShellLink, IID_IShellLinkW
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r2'
  ${If} $2 == 0
    ; IUnknown::QueryInterface for IID_IPersistFile, IPersistFile::Load, IShellLinkW::GetPath
    System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r4) i .r2'
    ${If} $2 == 0
      System::Call '$4->5(w r0, i 0) i .r2'
      ${If} $2 == 0
        System::Call '$1->3(w .r3, i ${NSIS_MAX_STRLEN}, p 0, i 0) i .r2'
        ${If} $2 <> 0
          StrCpy $3 ""
        ${EndIf}
      ${EndIf}
      System::Call '$4->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
  StrCpy $0 $3
FunctionEnd

; Pushes the name $R1 of a shortcut in $SMSTARTUP when it starts the file of identity $R0.
Function un.PushShortcutOfProgram
  StrCpy $0 "$SMSTARTUP\$R1"
  Call un.ShortcutTarget
  ${If} $0 == ""
    Return
  ${EndIf}
  Call un.FileIdentity
  ${If} $0 == $R0
    Push $R1
  ${EndIf}
FunctionEnd

; Leaves in $0 "1" when folder $0 holds the user's settings or log, "0" otherwise.
Function un.HoldsUserFiles
  ${If} ${FileExists} "$0\settings.ini"
  ${OrIf} ${FileExists} "$0\errorlog.txt"
  ${OrIf} ${FileExists} "$0\settings.ini.unreadable*"
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
FunctionEnd

; Removes the file $0 unless a program has it open: a running copy of the program elsewhere
; that keeps its files in the same folder holds its lock there.
Function un.DeleteUnlessOpen
  ; GENERIC_READ, no sharing, OPEN_EXISTING
  System::Call 'kernel32::CreateFileW(w r0, i 0x80000000, i 0, p 0, i 3, i 0, p 0) p .r1'
  ${If} $1 != -1
    System::Call 'kernel32::CloseHandle(p r1)'
    Delete "$0"
  ${EndIf}
FunctionEnd

; Removes the program's files in folder $0 when $R9 is 1: settings, log, the lock and what a
; cut-short settings write leaves; then the folder when that leaves it empty and it is not
; $INSTDIR.
Function un.RemoveProgramFiles
  StrCpy $5 $0
  ${If} $R9 == 1
    Delete "$5\settings.ini"
    Delete "$5\settings.ini.tmp"
    Delete "$5\settings.ini.unreadable*"
    Delete "$5\errorlog.txt"
    StrCpy $0 "$5\VRK Auto Backup.lock"
    Call un.DeleteUnlessOpen
  ${EndIf}
  ${If} $5 != $INSTDIR
    RMDir "$5"
  ${EndIf}
FunctionEnd

Function un.onInit
  ; /REMOVEDATA=1 removes settings and log without asking, /REMOVEDATA=0 keeps them.
  StrCpy $R9 ""
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA=" $1
  ${IfNot} ${Errors}
    ${If} $1 == 1
      StrCpy $R9 1
    ${ElseIf} $1 == 0
      StrCpy $R9 0
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.WaitUntilClosed

  ; The Startup shortcuts that start this copy, found while the program is there to compare
  ; with, onto the stack above a mark. The program names its own "VRK Auto Backup.lnk" or
  ; "VRK Auto Backup (FOLDER).lnk"; others are the user's.
  StrCpy $0 "$INSTDIR\${PROGRAM}"
  Call un.FileIdentity
  StrCpy $R0 $0
  Push "|"
  ${If} $R0 != ""
    FindFirst $R2 $R1 "$SMSTARTUP\${PRODUCT}*.lnk"
    ${DoWhile} $R1 != ""
      StrLen $1 "${PRODUCT} ("
      StrCpy $0 $R1 $1
      ${If} $R1 == "${PRODUCT}.lnk"
      ${OrIf} $0 == "${PRODUCT} ("
        Call un.PushShortcutOfProgram
      ${EndIf}
      FindNext $R2 $R1
    ${Loop}
    FindClose $R2
  ${EndIf}

  ; The program goes first: should it fail to go, nothing else has gone.
  Delete "$INSTDIR\${PROGRAM}"
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    SetErrorLevel 2
    Abort "Could not remove $INSTDIR\${PROGRAM}: nothing else was removed."
  ${EndIf}

  ${Do}
    Pop $0
    ${If} $0 == "|"
      ${Break}
    ${EndIf}
    Delete "$SMSTARTUP\$0"
    DetailPrint "Removed the Startup shortcut $0"
  ${Loop}

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\${PROGRAM}.new"
  Delete "$INSTDIR\${README}"

  ; The lock of this copy, which is not running: the program's own, not the user's.
  StrCpy $0 "$INSTDIR\VRK Auto Backup.lock"
  Call un.DeleteUnlessOpen

  ; The settings and the log lie beside the program when it can write there, else in the
  ; user's folder; older versions may have left them in either. One question for both.
  StrCpy $6 ""
  StrCpy $0 "$INSTDIR"
  Call un.HoldsUserFiles
  ${If} $0 == 1
    StrCpy $6 "$6$INSTDIR$\n"
  ${EndIf}
  StrCpy $0 "${USER_FILES}"
  Call un.HoldsUserFiles
  ${If} $0 == 1
    StrCpy $6 "$6${USER_FILES}$\n"
  ${EndIf}
  ${If} $6 != ""
  ${AndIf} $R9 == ""
    StrCpy $R9 0
    MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION "Remove the settings (settings.ini) and \
the error log (errorlog.txt) of ${PRODUCT} too? They are in$\n$\n$6$\nBackups are never removed." \
        /SD IDNO IDNO asked
    StrCpy $R9 1
    asked:
  ${EndIf}
  StrCpy $0 "$INSTDIR"
  Call un.RemoveProgramFiles
  StrCpy $0 "${USER_FILES}"
  Call un.RemoveProgramFiles

  ; The entry is this copy's, unless a later install in another folder took it over.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCpy $7 ""
  ${If} $0 != ""
    Call un.FileIdentity
    StrCpy $7 $0
    StrCpy $0 "$INSTDIR"
    Call un.FileIdentity
  ${EndIf}
  ; Also when its folder is gone: no copy is installed there.
  ${If} $0 == ""
  ${OrIf} $7 == ""
  ${OrIf} $0 == $7
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}

  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: backups and whatever else the user keeps here stay.
  RMDir "$INSTDIR"
SectionEnd
