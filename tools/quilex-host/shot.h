#ifndef QUILEX_HOST_SHOT_H
#define QUILEX_HOST_SHOT_H
/* One still capture through the shot functions, driven the way a camera
 * service drives it. */
#include <string>
#include <vector>

#include "faces.h"

struct ShotOptions {
    int scene = 0;
    int rawWidth = 0; /* a raw half-float input: its size */
    int rawHeight = 0;
    std::string config;
    std::string program;
    std::string input;
    std::string output;
    std::vector<Face> faces;
    std::string facesFrom; /* where the faces came from, for the report */
    float gain = 1.0f;
    int iso = 400;
    int burst = 1;
    bool modules = false;
    bool kernels = false;
    bool log = false;
    std::string dataDir;
    std::string dumpDir;
};

/* 0 when every call succeeded and the pictures were written, else 1. */
int RunShot(const ShotOptions& o);

/* The output path without its extension. */
std::string Stem(const std::string& path);

#endif
