// The filter engine: lookup tables, per-run preparation and the pixel loop.
#pragma once

#include <cstdint>

void BuildCosTable(int16_t* table);
void BuildAtanTable(uint16_t* table);
void BuildMagTable(uint16_t* table);

// Loads sliders and maps, reseeds the generator, clears the cells (on
// currentState from currentParams).
void PrepareRun();
void BuildMap(int16_t first, int16_t second, uint8_t* map);
void SeedRandom(int32_t seed);
// SeedRandom, and the draw indices back to those of a fresh generator (0, 31).
void RestartRandom(int32_t seed);
void ClearCells(int32_t* cells);

// Mode 1: full run with abort query and progress; mode 0: preview, stops on
// a waiting keystroke. Returns 1 when every row was processed.
int32_t RunPixels(int32_t mode);

