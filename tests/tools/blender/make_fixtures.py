# Builds small hand scenes in Blender and exports them with Blender's own
# exporters, as a modder would. Run once by a developer, from this folder:
#     blender -b --factory-startup --python make_fixtures.py
# (Debian's blender 3.4). The exported files are committed beside this script,
# so the test run does not need Blender.
#
# The hand, in Blender's frame, in metres: the wrist at the origin, the fingers
# along +X, the back of the hand up (+Z), the thumb of the left hand towards -Y.
# Three boxes, each with its own quadrant of the 16 x 16 texture "skin.png":
#   palm    x 0 .. 0.09,     y -0.01 .. 0.04,  z -0.012 .. 0.012   bottom-left  (blue)
#   fingers x 0.09 .. 0.18,  y -0.01 .. 0.04,  z -0.008 .. 0.008   top-right    (green)
#   thumb   x 0.045 .. 0.075, y -0.05 .. -0.015, z -0.01 .. 0.01   top-left     (red)
# The fourth quadrant (bottom-right) is yellow and used by nothing.
import math
import os

import bpy
import numpy

numpy.bool = bool  # (python3-numpy) what Debian's Blender 3.4 add-ons expect of Debian's numpy
from mathutils import Matrix

HERE = os.path.dirname(os.path.abspath(__file__))

BOXES = {
    "palm": ((0.0, -0.01, -0.012), (0.09, 0.04, 0.012), (0.0, 0.0)),
    "fingers": ((0.09, -0.01, -0.008), (0.18, 0.04, 0.008), (0.5, 0.5)),
    "thumb": ((0.045, -0.05, -0.01), (0.075, -0.015, 0.01), (0.0, 0.5)),
}

# Image quadrants as the image shows them (top row first).
TOP_LEFT, TOP_RIGHT = (1.0, 0.0, 0.0, 1.0), (0.0, 1.0, 0.0, 1.0)
BOTTOM_LEFT, BOTTOM_RIGHT = (0.0, 0.0, 1.0, 1.0), (1.0, 1.0, 0.0, 1.0)


def clear_scene():
    for collection in (bpy.data.objects, bpy.data.meshes, bpy.data.armatures, bpy.data.materials,
                       bpy.data.actions, bpy.data.shape_keys):
        for block in list(collection):
            if collection is not bpy.data.shape_keys:
                collection.remove(block)


def skin_image():
    image = bpy.data.images.get("skin")
    if image is not None:
        return image
    side = 16
    image = bpy.data.images.new("skin", side, side, alpha=True)
    pixels = []
    for row in range(side):  # Blender's first row is the image's bottom one
        for column in range(side):
            top = row >= side // 2
            right = column >= side // 2
            if top:
                pixels.extend(TOP_RIGHT if right else TOP_LEFT)
            else:
                pixels.extend(BOTTOM_RIGHT if right else BOTTOM_LEFT)
    image.pixels = pixels
    image.filepath_raw = os.path.join(HERE, "skin.png")
    image.file_format = "PNG"
    image.save()
    return image


def skin_material():
    material = bpy.data.materials.new("Skin")
    material.use_nodes = True
    nodes = material.node_tree.nodes
    texture = nodes.new("ShaderNodeTexImage")
    texture.image = skin_image()
    texture.interpolation = "Closest"
    bsdf = nodes["Principled BSDF"]
    material.node_tree.links.new(texture.outputs["Color"], bsdf.inputs["Base Color"])
    return material


def box(name, low, high, uv_origin, parts):
    """Eight corners and six faces; UVs map x and y of each face into the quadrant."""
    base = len(parts["vertices"])
    for k in range(8):
        parts["vertices"].append((high[0] if k & 1 else low[0], high[1] if k & 2 else low[1],
                                  high[2] if k & 4 else low[2]))
    quads = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    for quad in quads:
        parts["faces"].append(tuple(base + k for k in quad))
        parts["uv_origin"].append(uv_origin)
        parts["box"].append(name)
    parts["ranges"][name] = (base, base + 8)


def hand_object(name="Hand"):
    parts = {"vertices": [], "faces": [], "uv_origin": [], "box": [], "ranges": {}}
    for part, (low, high, uv_origin) in BOXES.items():
        box(part, low, high, uv_origin, parts)
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata(parts["vertices"], [], parts["faces"])
    layer = mesh.uv_layers.new(name="UVMap")
    for polygon, uv_origin, part in zip(mesh.polygons, parts["uv_origin"], parts["box"]):
        low, high, _ = BOXES[part]
        for loop in polygon.loop_indices:
            x, y, _ = mesh.vertices[mesh.loops[loop].vertex_index].co
            layer.data[loop].uv = (uv_origin[0] + 0.1 + 0.3 * (x - low[0]) / (high[0] - low[0]),
                                   uv_origin[1] + 0.1 + 0.3 * (y - low[1]) / (high[1] - low[1]))
    mesh.materials.append(skin_material())
    mesh.update()
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.scene.collection.objects.link(obj)
    obj["ranges"] = parts["ranges"]
    return obj


def export_gltf(file_name, **options):
    settings = dict(export_format="GLB", export_normals=False, export_apply=True,
                    export_animations=False)
    settings.update(options)
    bpy.ops.export_scene.gltf(filepath=os.path.join(HERE, file_name), **settings)


def export_obj(file_name, **options):
    settings = dict(export_normals=False, path_mode="STRIP")
    settings.update(options)
    bpy.ops.wm.obj_export(filepath=os.path.join(HERE, file_name), **settings)


def plain_hands():
    clear_scene()
    hand_object()
    export_gltf("hand_y_up.glb")                        # Blender's default: +Y Up on
    export_gltf("hand_z_up.glb", export_yup=False)      # +Y Up off: the hand lies on its side
    export_gltf("hand_no_uvs.glb", export_texcoords=False)
    export_gltf("hand_no_images.glb", export_image_format="NONE")
    export_obj("hand.obj")                              # -Z forward, Y up: the hand file's frame
    export_obj("hand_z_up_cm.obj", forward_axis="Y", up_axis="Z", global_scale=100.0)


def stray_cube():
    clear_scene()
    hand_object()
    bpy.ops.mesh.primitive_cube_add(size=2.0, location=(4.0, 0.0, 0.0))
    bpy.context.active_object.data.materials.append(bpy.data.materials["Skin"])
    export_gltf("hand_and_cube.glb")
    export_obj("hand_and_cube.obj")


def rigged_hand(curled):
    """An armature of a palm bone and a fingers bone; curled: the fingers turned 90
    degrees towards the palm in pose mode (about the knuckle, x 0.09)."""
    clear_scene()
    hand = hand_object()
    armature = bpy.data.armatures.new("Rig")
    rig = bpy.data.objects.new("Rig", armature)
    bpy.context.scene.collection.objects.link(rig)
    bpy.context.view_layer.objects.active = rig
    bpy.ops.object.mode_set(mode="EDIT")
    palm = armature.edit_bones.new("Palm")
    palm.head, palm.tail = (0.0, 0.015, 0.0), (0.09, 0.015, 0.0)
    fingers = armature.edit_bones.new("Fingers")
    fingers.head, fingers.tail = (0.09, 0.015, 0.0), (0.18, 0.015, 0.0)
    fingers.parent = palm
    bpy.ops.object.mode_set(mode="OBJECT")
    ranges = hand["ranges"]
    for bone in ("Palm", "Fingers"):
        group = hand.vertex_groups.new(name=bone)
        for part in (("palm", "thumb") if bone == "Palm" else ("fingers",)):
            first, end = ranges[part]
            group.add(list(range(first, end)), 1.0, "REPLACE")
    hand.parent = rig
    modifier = hand.modifiers.new("Armature", "ARMATURE")
    modifier.object = rig
    bpy.context.view_layer.objects.active = rig
    bpy.ops.object.mode_set(mode="POSE")
    knuckle = Matrix.Translation((0.09, 0.015, 0.0))
    curl = knuckle @ Matrix.Rotation(math.radians(90.0), 4, "Y") @ knuckle.inverted()
    pose_bone = rig.pose.bones["Fingers"]
    if curled:
        pose_bone.matrix = curl @ pose_bone.bone.matrix_local
    bpy.ops.object.mode_set(mode="OBJECT")
    bpy.context.view_layer.update()
    # Apply Modifiers stays off: Blender does not export a skin through an applied
    # armature. Without Use Current Frame Blender writes the joints' rest pose.
    export_gltf("hand_posed.glb" if curled else "hand_rig_at_rest.glb", export_apply=False,
                export_skins=True, export_current_frame=True)


def shape_key(animated):
    """A shape key that lifts the fingers' tips 0.04 up (+Z), at value 0.5."""
    clear_scene()
    hand = hand_object()
    hand.shape_key_add(name="Basis")
    lift = hand.shape_key_add(name="Lift")
    first, end = hand["ranges"]["fingers"]
    for k in range(first, end):
        if lift.data[k].co.x > 0.17:
            lift.data[k].co.z += 0.04
    lift.value = 0.5
    if animated:
        lift.keyframe_insert("value", frame=1)
        lift.value = 1.0
        lift.keyframe_insert("value", frame=10)
        lift.value = 0.5
        bpy.context.scene.frame_set(1)
        export_gltf("hand_shape_key_animated.glb", export_apply=False, export_animations=True)
    else:
        export_gltf("hand_shape_key.glb", export_apply=False)


plain_hands()
stray_cube()
rigged_hand(curled=True)
rigged_hand(curled=False)
shape_key(animated=False)
shape_key(animated=True)
