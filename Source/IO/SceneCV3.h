// The cv3 transfer scene format: the file every bridge and both applications exchange. One chunk
// tree in two encodings: a binary form (magic, big-endian numbers, tagged chunks with lengths) and
// a text form that starts as a small shell script. It carries the scene's native-origin fields,
// its shaders with every node attribute, and its models as de-duplicated positions and texture
// coordinates with indexed polygons. Normals are not stored; the reader rebuilds them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Coder.h"
#include "SceneIO.h"

class CvScene;
class CvString;

/// The most characters a model's name, or a shader's path or text (a texture's file name), holds
/// in the file; a longer one fails the save rather than be cut. The text form holds the scene's
/// NativeFileName and NativeImageDirectory in as many characters and cuts longer ones.
constexpr int kCv3MaxNameChars = 124;

class CvSceneFormatCV3 : public CvSceneFormat {
public:
    CvSceneFormatCV3();
    ~CvSceneFormatCV3() override;

    /// Index 0: "CV3 Scene File", "*.cv3", "CV3" and 1; any other index 0.
    int Describe(int index, int reserved, CvString& description, CvString& pattern, CvString& name) override;
    /// ProbeHeader without a name output.
    int Probe() override;
    /// 1 for exactly "CV3".
    int IsName(const char* name) override;
    /// Reads either form from the attached stream's start offset into the scene, which takes every
    /// model, actor and shader as it is made. Faces whose shader index is out of range get the
    /// shader "DefaultMaterial", added to the scene once. Returns 1, or 0 with the reason in
    /// GetError for a damaged file (a chunk past the end of the file or of its parent, chunks left
    /// open, counts or texts that do not fit their chunk, a corner count outside 3..19999), for a
    /// text file without its "CV3File" line and for a text file that ends before its chunks close.
    /// What was read before the damage stays in the scene.
    int Read(CvScene* scene, const char* options, Progress* progress) override;
    /// Writes the scene at the attached stream's position: the binary form, or the text form when
    /// the option "ascii" is a number other than 0. Returns 1 when every byte was written; 0 with
    /// the reason in GetError for a stream error, a text too long for its field or a face whose
    /// corner count the readers refuse (outside 3..19999; the reason names the model). The text
    /// form cuts the scene's NativeFileName and NativeImageDirectory to kCv3MaxNameChars
    /// bytes (the binary form keeps 1023; see CvCv3TextFormCuts). With
    /// CvBuildCv3TextCodeTable the text form ends with a code table of the position and texture
    /// coordinate values (see SceneWriter::WriteCodeTable).
    int Write(CvScene* scene, const char* options, Progress* progress) override;
    /// Reads 150 bytes at the stream's position: 1 for the binary magic, or for "exit" starting
    /// within the first 100 bytes (the text form's preamble); then name (when not null) is "CV3".
    virtual int ProbeHeader(CvString* name);
    /// The code table the last Read met (binary "CodeTable" chunk, or the text form's section of
    /// "value,length,bits" lines), null when the file had none. Nothing else uses it.
    const Coder* GetCodeTable() const { return codeTable_.get(); }

private:
    std::unique_ptr<Coder> codeTable_;
};

/// A text of a scene too long for the file (more than kCv3MaxNameChars characters).
struct Cv3LongText {
    enum Kind {
        kShaderName,    // a shader's name: its root node's "Name"
        kNodeName,      // the "Name" of another node of a shader (a texture node)
        kTexturePath,   // a path of a shader node (a texture's file name)
        kShaderText,    // any other text of a shader node
        kModelName,     // a model's name (the host's node)
    };
    Kind kind;
    std::string text;
    int length;         // in characters
};

/// Every text of the scene's shaders and models that writing it as cv3 would refuse for its
/// length, in the order the writer meets them; empty when none is too long.
std::vector<Cv3LongText> CvCv3LongTexts(CvScene& scene);

/// The texts listed for the user, each as its kind, the text, its length and the limit:
/// `shader "..." (130 characters, at most 124)`, joined by ", ". shaderWord names the shaders
/// (a host may call them materials).
std::string CvCv3DescribeLongTexts(const std::vector<Cv3LongText>& texts, const char* shaderWord = "shader");

/// What the text form cuts of the scene: its NativeFileName and NativeImageDirectory keep their
/// first kCv3MaxNameChars bytes there (fewer when the cut would split a UTF-8 sequence). One
/// sentence for the user naming each cut text with the bytes kept and its length in bytes, "" when
/// nothing is cut.
std::string CvCv3TextFormCuts(CvScene& scene);

/// Registers a new CvSceneFormatCV3 with the scene registry. Returns 1.
int RegisterSceneCV3();
