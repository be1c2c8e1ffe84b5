@set "ROOT=C:\Users\me\notes"
@set "SCAN_INTERVAL=1m"
@echo off
rem treekeeper keeps the Git working tree in ROOT committed, one scan every SCAN_INTERVAL.
rem Edit the two lines above (keep the quotes: they keep stray blanks out of the values),
rem then run this file, by hand or from Task Scheduler (see README-windows.txt).
rem
rem The service writes its log, main.log, into the folder it starts in. This script makes one
rem log folder per repository, %LOCALAPPDATA%\treekeeper\<name of the repository folder>,
rem and starts treekeeper.exe there, never in C:\Windows\System32 or inside the tree.
setlocal

rem ROOT must name a folder on a drive: a drive root such as C:\ becomes "C:", the current
rem folder of that drive, and a network path \\server\share\repo loses its leading backslash.
set "CHECK=%ROOT:"=%"
if "%CHECK:~0,2%"=="\\" (
  echo treekeeper: ROOT=%ROOT% is a network path. Map the share to a drive letter and use that.
  exit /b 1
)
if "%CHECK:~1%"==":" goto :driveroot
if "%CHECK:~1%"==":\" goto :driveroot
for %%I in ("%CHECK%.") do set "NAME=%%~nxI"
if "%NAME%"=="" goto :driveroot

set "LOGDIR=%LOCALAPPDATA%\treekeeper\%NAME%"
if not exist "%LOGDIR%\" mkdir "%LOGDIR%"
if not exist "%LOGDIR%\" (
  echo treekeeper: cannot make the log folder %LOGDIR%
  exit /b 1
)
cd /d "%LOGDIR%"
echo treekeeper: keeping %ROOT% committed every %SCAN_INTERVAL%; log: %LOGDIR%\main.log
"%~dp0treekeeper.exe"
exit /b %ERRORLEVEL%

:driveroot
echo treekeeper: ROOT=%ROOT% is a drive root. Keep a folder on the drive committed instead.
exit /b 1
