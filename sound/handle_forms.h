#pragma once
// sfread, sfwrite and sfinfo given a sound file handle as argument 1: their
// command files send such calls here (sfopen.cpp, with the other handle
// commands), each routine taking the call from its start.

int sfread_of_handle(char* commandName);
int sfwrite_of_handle(char* commandName);
int sfinfo_of_handle(char* commandName);
