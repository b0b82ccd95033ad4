@echo off
echo ran > "%~dp0batch-ran.txt"
