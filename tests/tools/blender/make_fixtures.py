# Builds small hand scenes in Blender and exports them with Blender's own
# exporters, as a modder would. Run by a developer with ./regenerate (which
# installs Debian's blender 3.4 and runs
#     blender -b --factory-startup --python make_fixtures.py
# in this folder). The exported files are committed beside this script, so the
# test run does not need Blender.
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


def cut_box(name, low, high, uv_origin, parts, cuts):
    """A box cut across x into `cuts` segments (the palm of a mesh with more than
    its corners, so that vertices lie in both thumb regions)."""
    base = len(parts["vertices"])
    for i in range(cuts + 1):
        x = low[0] + (high[0] - low[0]) * i / cuts
        for k in range(4):
            parts["vertices"].append((x, high[1] if k & 1 else low[1], high[2] if k & 2 else low[2]))
    ring = [0, 1, 3, 2]  # around x: (y, z) low-low, high-low, high-high, low-high
    faces = [tuple(reversed(ring)), tuple(4 * cuts + k for k in ring)]
    for i in range(cuts):
        for k in range(4):
            a, b = ring[k], ring[(k + 1) % 4]
            faces.append((4 * i + a, 4 * (i + 1) + a, 4 * (i + 1) + b, 4 * i + b))
    for face in faces:
        parts["faces"].append(tuple(base + k for k in face))
        parts["uv_origin"].append(uv_origin)
        parts["box"].append(name)
    parts["ranges"][name] = (base, len(parts["vertices"]))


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


def mirrored(boxes):
    """The right hand: the left one's boxes mirrored across y (the thumb towards +Y)."""
    return {part: ((low[0], -high[1], low[2]), (high[0], -low[1], high[2]), uv)
            for part, (low, high, uv) in boxes.items()}


def hand_object(name="Hand", right=False, palm_cuts=1):
    parts = {"vertices": [], "faces": [], "uv_origin": [], "box": [], "ranges": {}}
    boxes = mirrored(BOXES) if right else BOXES
    for part, (low, high, uv_origin) in boxes.items():
        if part == "palm" and palm_cuts > 1:
            cut_box(part, low, high, uv_origin, parts, palm_cuts)
        else:
            box(part, low, high, uv_origin, parts)
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata(parts["vertices"], [], parts["faces"])
    layer = mesh.uv_layers.new(name="UVMap")
    for polygon, uv_origin, part in zip(mesh.polygons, parts["uv_origin"], parts["box"]):
        low, high, _ = boxes[part]
        for loop in polygon.loop_indices:
            x, y, _ = mesh.vertices[mesh.loops[loop].vertex_index].co
            layer.data[loop].uv = (uv_origin[0] + 0.1 + 0.3 * (x - low[0]) / (high[0] - low[0]),
                                   uv_origin[1] + 0.1 + 0.3 * (y - low[1]) / (high[1] - low[1]))
    mesh.materials.append(skin_material() if "Skin" not in bpy.data.materials
                          else bpy.data.materials["Skin"])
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


def rigged_hand(curled, z_up=False, keyed=False):
    """An armature of a palm bone and a fingers bone; curled: the fingers turned 90
    degrees towards the palm in pose mode (about the knuckle, x 0.09); keyed: by
    an action "Curl" keyed at frames 1 and 10 instead, exported with Blender's
    defaults (Use Current Frame off)."""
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
    if curled or keyed:
        pose_bone.matrix = curl @ pose_bone.bone.matrix_local
    if keyed:
        rig.animation_data_create()
        rig.animation_data.action = bpy.data.actions.new("Curl")
        for frame in (1, 10):
            pose_bone.keyframe_insert("rotation_quaternion", frame=frame)
        bpy.context.scene.frame_set(1)
    bpy.ops.object.mode_set(mode="OBJECT")
    bpy.context.view_layer.update()
    # Apply Modifiers stays off: Blender does not export a skin through an applied
    # armature. Without Use Current Frame Blender writes the joints' rest pose.
    if keyed:
        export_gltf("hand_keyed_rest.glb", export_apply=False, export_skins=True,
                    export_animations=True)
    elif z_up:
        export_gltf("hand_posed_z_up.glb", export_apply=False, export_skins=True,
                    export_current_frame=True, export_yup=False)
    else:
        export_gltf("hand_posed.glb" if curled else "hand_rig_at_rest.glb", export_apply=False,
                    export_skins=True, export_current_frame=True)


def lift_key():
    """The hand with a shape key "Lift" that lifts the fingers' tips 0.04 up (+Z)."""
    clear_scene()
    hand = hand_object()
    hand.shape_key_add(name="Basis")
    lift = hand.shape_key_add(name="Lift")
    first, end = hand["ranges"]["fingers"]
    for k in range(first, end):
        if lift.data[k].co.x > 0.17:
            lift.data[k].co.z += 0.04
    return lift


def shape_key(animated):
    """The shape key "Lift" at value 0.5."""
    lift = lift_key()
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


def shape_key_at_frame_ten():
    """"Lift" keyed 0 at frame 1 and 1 at frame 10, the scene at frame 10 (the
    fingertips lifted 0.04), exported with Blender's defaults."""
    lift = lift_key()
    lift.value = 0.0
    lift.keyframe_insert("value", frame=1)
    lift.value = 1.0
    lift.keyframe_insert("value", frame=10)
    bpy.context.scene.frame_set(10)
    export_gltf("hand_shape_key_frame_10.glb", export_apply=False, export_animations=True)


def right_hand():
    """A right hand modelled as one (the thumb towards +Y), its palm cut across so
    that vertices lie in both thumb regions."""
    clear_scene()
    hand_object(right=True, palm_cuts=6)
    bpy.ops.object.select_all(action="SELECT")
    bpy.context.view_layer.objects.active = bpy.data.objects["Hand"]
    export_gltf("right_hand.glb")


def hidden_cube():
    """The startup cube hidden (H), not deleted, and without a material; the
    exporter's Include settings left as they are."""
    clear_scene()
    hand_object()
    bpy.ops.mesh.primitive_cube_add(size=0.05, location=(0.09, 0.015, 0.1))
    bpy.context.active_object.name = "Cube"
    bpy.context.active_object.hide_set(True)
    export_gltf("hand_and_hidden_cube.glb")


def parented_hand():
    """The hand under an empty that stands 0.3 along X and 0.2 up."""
    clear_scene()
    hand = hand_object()
    empty = bpy.data.objects.new("Arm", None)
    bpy.context.scene.collection.objects.link(empty)
    empty.location = (0.3, 0.0, 0.2)
    hand.parent = empty
    bpy.context.view_layer.update()
    export_gltf("parented.glb")


def mix_node_obj():
    """The image reaches Base Color through a Mix node (a tint): Blender's OBJ
    exporter writes no map_Kd then."""
    clear_scene()
    hand = hand_object()
    material = hand.data.materials[0].copy()
    material.name = "Tinted"
    hand.data.materials[0] = material
    nodes = material.node_tree.nodes
    links = material.node_tree.links
    mix = nodes.new("ShaderNodeMixRGB")
    mix.blend_type = "MULTIPLY"
    mix.inputs["Fac"].default_value = 0.5
    mix.inputs["Color2"].default_value = (1.0, 0.8, 0.7, 1.0)
    image = next(node for node in nodes if node.type == "TEX_IMAGE")
    links.new(image.outputs["Color"], mix.inputs["Color1"])
    links.new(mix.outputs["Color"], nodes["Principled BSDF"].inputs["Base Color"])
    export_obj("hand_mix.obj")


def other_formats():
    """The hand in the formats tvh does not read, as Blender writes them. The
    .blend is cut to its first 4 KiB: what tvh reads of it is its start."""
    clear_scene()
    hand = hand_object()
    bpy.ops.object.select_all(action="DESELECT")
    hand.select_set(True)
    bpy.context.view_layer.objects.active = hand
    bpy.ops.export_scene.fbx(filepath=os.path.join(HERE, "hand.fbx"), use_selection=True)
    bpy.ops.export_mesh.stl(filepath=os.path.join(HERE, "hand.stl"), use_selection=True)
    bpy.ops.export_mesh.ply(filepath=os.path.join(HERE, "hand.ply"), use_selection=True,
                            use_normals=False, use_colors=False)
    bpy.ops.wm.collada_export(filepath=os.path.join(HERE, "hand.dae"), selected=True)
    blend = os.path.join(HERE, "hand.blend")
    bpy.ops.wm.save_as_mainfile(filepath=blend, compress=False, copy=True)
    with open(blend, "rb") as whole:
        start = whole.read(4096)
    with open(blend, "wb") as cut:
        cut.write(start)
    for leftover in ("hand.blend1",):
        path = os.path.join(HERE, leftover)
        if os.path.exists(path):
            os.remove(path)


plain_hands()
stray_cube()
rigged_hand(curled=True)
rigged_hand(curled=False)
rigged_hand(curled=True, z_up=True)
rigged_hand(curled=False, keyed=True)
shape_key(animated=False)
shape_key(animated=True)
shape_key_at_frame_ten()
right_hand()
hidden_cube()
parented_hand()
mix_node_obj()
other_formats()
