#ifndef QUILEX_TESTS_ENGINE_XML_FIXTURE_H
#define QUILEX_TESTS_ENGINE_XML_FIXTURE_H
/* Generator of tone XML fixtures: the main file and an inner file, each in a
 * minimal form (only the required elements) or a full form (every element the
 * readers know, with distinct values per scene and slot), which a test may
 * then edit (remove or replace one element) before writing it out. The
 * expected records of both forms are built here from the same value rules,
 * field by field, without the readers. */
#include <string>
#include <vector>

#include "quilex/engine/tone_cfg.h"

namespace fixture {

struct Node {
    std::string name;
    std::string text;
    std::vector<Node> kids;
};

/* An XML document with the root element Config. Paths are relative to the
 * root, e.g. "Tone/Pet/lite_bypass_tone". */
class XmlDoc {
public:
    XmlDoc();
    /* Sets the text of the element, creating it and its parents. */
    void Set(const std::string& path, const std::string& text);
    /* Removes the element (and what it holds); false when it is not there. */
    bool Remove(const std::string& path);
    bool Has(const std::string& path) const;
    std::string Serialize() const;
    /* Writes the document to a host file. */
    void Write(const std::string& hostFile) const;

private:
    Node root_;
};

enum class Form { kMinimal, kFull };

XmlDoc MainDoc(Form form);
XmlDoc InnerDoc(Form form);

/* What the readers must produce from the documents above. */
void ExpectedMain(Form form, StTone2CfgParams& cfg);           /* useSoftGamma, softGamma, luminCfg, colorCfg */
void ExpectedInner(Form form, StTone2InnerCfgParams& inner);

/* Built-in values of each per-scene record (the missing-element column). */
void DefaultScene(StTone2InnerCfgParams& inner, int scene);
StTone2LuminInnerCfgParams DefaultLumin();

/* "1 2 3" from numbers; floats are written so that they read back exactly. */
std::string List(const std::vector<double>& values);
std::string Num(double v);

/* A scratch directory inside the sysroot: the device path (ends in "/") and
 * the host path of the same directory. */
struct ScratchDir {
    explicit ScratchDir(const std::string& name);
    ~ScratchDir();
    std::string device;
    std::string host;
};

}  // namespace fixture
#endif
