/*
 * Reads typed settings from an XML file by slash-separated element paths. LoadConfig parses the
 * file and sets root_, and the getters then find their element through SearchNode. The scalar
 * getters return the caller's default when no element matches, while the vector getters return 1
 * or 0 for found or not. Elements and their text belong to doc_, so they last no longer than the
 * loaded document.
 */
#include "quilex/runtime/xml_config.h"

#include <cstring>
#include <sstream>
#include <string>

#include "quilex/bounded/securec.h"
#include "quilex/device_path.h"

XmlConfig::XmlConfig() : doc_(true, tinyxml2::PRESERVE_WHITESPACE), root_(nullptr)
{
    (void)memset_s(path_, sizeof(path_), 0, sizeof(path_));
}

XmlConfig::~XmlConfig() {}

bool XmlConfig::LoadConfig(const char* path)
{
    // The path must fit path_ with its end mark, so a length equal to kPathSize is already too
    // long.
    if (path == nullptr || std::strlen(path) >= static_cast<size_t>(kPathSize)) {
        return false;
    }
    // With root_ null SearchNode finds nothing, so a load that fails below leaves no stale element
    // to search.
    root_ = nullptr;
    if (std::strcmp(path, path_) == 0) {
        return false;
    }
    if (doc_.LoadFile(QRX::DevicePath(path).c_str()) != tinyxml2::XML_SUCCESS) {
        return false;
    }
    // Takes the first element and so steps over an XML declaration or leading comments.
    root_ = doc_.FirstChildElement();
    if (root_ != nullptr) {
        if (strcpy_s(path_, sizeof(path_), path) == 0) {
            return true;
        }
        root_ = nullptr;
    }
    (void)memset_s(path_, sizeof(path_), 0, sizeof(path_));
    return false;
}

// Walks one level per segment: for "/a/b" it looks for a among the root and its siblings, then for
// b among the children of a. The path therefore begins with the root element's own name.
tinyxml2::XMLElement* XmlConfig::SearchNode(const char* path)
{
    if (path == nullptr || path[0] != '/' || std::strlen(path) >= static_cast<size_t>(kPathSize - 1)) {
        return nullptr;
    }
    // The walk cuts the path at each slash, so it works on a local copy and leaves the caller's
    // string untouched.
    char local[kPathSize] = {0};
    if (strcpy_s(local, sizeof(local), path) != 0) {
        return nullptr;
    }
    tinyxml2::XMLElement* current = root_;
    const char* segment = local + 1;
    while (current != nullptr) {
        char* slash = std::strchr(const_cast<char*>(segment), '/');
        if (slash != nullptr) {
            *slash = '\0';
        }
        tinyxml2::XMLElement* match = nullptr;
        // An empty segment matches nothing, so "/a//b" and "/a/" both give null.
        if (segment[0] != '\0') {
            for (tinyxml2::XMLElement* e = current; e != nullptr; e = e->NextSiblingElement()) {
                // Among siblings of the same name the first one wins.
                if (std::strcmp(e->Value(), segment) == 0) {
                    match = e;
                    break;
                }
            }
        }
        if (match == nullptr) {
            return nullptr;
        }
        if (slash == nullptr) {
            return match;
        }
        current = match->FirstChildElement();
        segment = slash + 1;
    }
    return nullptr;
}

int XmlConfig::GetInteger(const char* path, int defaultValue)
{
    tinyxml2::XMLElement* e = SearchNode(path);
    if (e == nullptr || e->GetText() == nullptr) {
        return defaultValue;
    }
    // Text that does not start with a number leaves the default in place.
    int value = defaultValue;
    (void)sscanf_s(e->GetText(), "%d", &value);
    return value;
}

float XmlConfig::GetFloat(const char* path, float defaultValue)
{
    tinyxml2::XMLElement* e = SearchNode(path);
    if (e == nullptr || e->GetText() == nullptr) {
        return defaultValue;
    }
    float value = defaultValue;
    (void)sscanf_s(e->GetText(), "%f", &value);
    return value;
}

// The pointer refers to text inside doc_; copy it if it must outlive the next parsed file.
const char* XmlConfig::GetString(const char* path, const char* defaultValue)
{
    tinyxml2::XMLElement* e = SearchNode(path);
    if (e == nullptr) {
        return defaultValue;
    }
    return e->GetText();
}

namespace {

// Reads up to count values separated by white space and stops at the first that does not parse.
// The result 1 says that the element has text, not that count values were read; a null values
// pointer reads nothing and still gives 1.
template <class T>
int ReadVector(tinyxml2::XMLElement* e, T* values, int count)
{
    if (e == nullptr || e->GetText() == nullptr) {
        return 0;
    }
    std::istringstream in(e->GetText());
    for (int i = 0; i < count && values != nullptr; ++i) {
        if (!(in >> values[i])) {
            break;
        }
    }
    return 1;
}

}  // namespace

int XmlConfig::GetVectorInt(const char* path, int* values, int count)
{
    return ReadVector(SearchNode(path), values, count);
}

// Flags are read as integers, so the text must hold numbers such as 1 0 1, not words.
int XmlConfig::GetVectorBool(const char* path, int* values, int count)
{
    return ReadVector(SearchNode(path), values, count);
}

int XmlConfig::GetVectorFloat(const char* path, float* values, int count)
{
    return ReadVector(SearchNode(path), values, count);
}

// Counts tokens without parsing them: "4 x 6" has length 3. length is set to 0 first, so it is
// defined on failure too.
int XmlConfig::GetVectorLength(const char* path, int& length)
{
    length = 0;
    tinyxml2::XMLElement* e = SearchNode(path);
    if (e == nullptr || e->GetText() == nullptr) {
        return 0;
    }
    std::istringstream in(e->GetText());
    std::string token;
    while (in >> token) {
        ++length;
    }
    return 1;
}
