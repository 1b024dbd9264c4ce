// Helpers shared by the shader graph's own files.
#pragma once

/// Advances ShaderNode::EditCount.
void ShaderNodeNoteEdit();
