#pragma once

// Reserves the current level's temporary file names (by creating its marker
// file) and lists them for clean-up. Called at the start of every scan and
// restore run, nested ones included. Two processes started together in one
// directory never get the same names: the marker is created exclusively.
void new_temp_names();

// Removes the level's marker and working files and gives back its list slots.
void remove_level_temp_files();
