@echo off
rem The active ports of this computer, Vellomar's among them.
netstat -an
pause
