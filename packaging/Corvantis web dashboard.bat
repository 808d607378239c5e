@echo off
rem Starts the web dashboard for tablets and phones on the network. It takes the UDP port
rem from the preferences.ini that the plug-in reads: in the simulator's Plugins folder when
rem this folder stands beside it, else the one in this folder.
setlocal
cd /d "%~dp0"
for %%F in ("%~dp0..\Plugins") do set "PLUGINS=%%~fF"
set "PREFERENCES="
if exist "%PLUGINS%\preferences.ini" set "PREFERENCES=%PLUGINS%\preferences.ini"
if not defined PREFERENCES if exist "%~dp0preferences.ini" set "PREFERENCES=%~dp0preferences.ini"
if not defined PREFERENCES goto nofile
echo Corvantis web dashboard: the port is Android_Port of %PREFERENCES%
echo.
corvantis_web.exe --bind 0.0.0.0 --preferences "%PREFERENCES%"
if errorlevel 1 goto failed
goto :eof

:nofile
echo Corvantis web dashboard: no preferences.ini, neither in
echo   %PLUGINS%
echo nor in
echo   %~dp0
echo Put this folder into the rFactor folder, beside its Plugins folder, or put a
echo preferences.ini into this folder.
goto wait

:failed
echo.
echo corvantis_web.exe has stopped: the line above says why. INSTALL.txt, section
echo "The web dashboard", tells what to do.
:wait
echo.
pause
