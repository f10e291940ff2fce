// Offsets of the FilterState fields that the code templates address. Plain
// macros, so that the templates' assembly includes this file as the C++
// does; records/filter_state.h holds every one against the record's layout.
#ifndef CORVELLA_ENGINE_STATE_OFFSETS_H
#define CORVELLA_ENGINE_STATE_OFFSETS_H

#define S_pixel         0x0000
#define S_x             0x0040
#define S_xmin          0x0044
#define S_X             0x0048
#define S_y             0x004C
#define S_ymin          0x0050
#define S_Y             0x0054
#define S_z             0x0058
#define S_zmin          0x005C
#define S_Z             0x0060
#define S_ctl           0x0064
#define S_rndNext       0x0094
#define S_rndNextP      0x0096
#define S_rndTable      0x0098
#define S_mapTable      0x0178
#define S_cosTable      0x0578
#define S_atanTable     0x0D78
#define S_magTable      0x1578
#define S_cells         0x3578
#define S_rstSeed       0x4578
#define S_inputStride   0x45A0
#define S_inputPixels   0x45A8

#endif
