-- Session manager policy for the virtual camera: a second video client
-- that asks for another pixel format than the one the camera streams in
-- goes to the camera's stream for a format it can take.
--
-- A streaming output port carries one format, and a client linked to it is
-- handed that format whatever it offered. Next to its camera node the
-- extension publishes one stream per pixel format (not a video source, never
-- linked on its own). This script runs before the default policy links a new
-- capture stream: when that stream targets the camera (by name, serial or
-- id, or as the default video source) while the camera streams a format the
-- stream does not offer, it sets the stream's target.object metadata to the
-- format stream of the first format the client offers that one serves.
-- Without the extension's format streams nothing changes.
--
-- An error in a script's main chunk stops WirePlumber 0.4 as a whole: the
-- setup runs protected, and so does each event, so that a failure here
-- costs only the steering.

local SOURCE_KEY = "lumeport.format-stream.source"
local FORMAT_KEY = "lumeport.format-stream.format"
local CAMERA_FORMAT_KEY = "lumeport.client-format"

local function setUp ()
  local function nodesOfClass (media_class)
    return ObjectManager {
      Interest {
        type = "node",
        Constraint { "media.class", "=", media_class, type = "pw-global" },
      }
    }
  end

  -- Kept in globals: an object manager only lives while it is referenced.
  lumeport_clients_om = nodesOfClass ("Stream/Input/Video")
  lumeport_format_streams_om = nodesOfClass ("Stream/Output/Video")
  lumeport_cameras_om = nodesOfClass ("Video/Source")

  lumeport_metadata_om = ObjectManager {
    Interest {
      type = "metadata",
      Constraint { "metadata.name", "=", "default" },
    }
  }

  -- The clients whose target this script set, by node id.
  lumeport_steered = {}

  -- Every pixel format id the node offers on its EnumFormat params.
  local function offeredFormats (node)
    local formats = {}
    for param in node:iterate_params ("EnumFormat") do
      local parsed = param:parse ()
      local format = parsed and parsed.properties and parsed.properties.format
      if type (format) == "number" then
        formats[format] = true
      elseif type (format) == "table" then
        for _, value in ipairs (format) do
          if type (value) == "number" then formats[value] = true end
        end
      end
    end
    return formats
  end

  local function targetsCamera (client_props, camera)
    local props = camera.properties
    local target = client_props["target.object"] or client_props["node.target"]
    if target == nil then
      local default_nodes = Plugin.find ("default-nodes-api")
      if default_nodes == nil then return false end
      local default_id = default_nodes:call ("get-default-node", "Video/Source")
      return default_id ~= nil and tonumber (default_id) == camera["bound-id"]
    end
    return target == props["node.name"] or target == props["object.serial"] or
        tonumber (target) == camera["bound-id"]
  end

  local function isFormatStream (key, value)
    for stream in lumeport_format_streams_om:iterate () do
      if (key == "target.object" and stream.properties["object.serial"] == value) or
          (key == "target.node" and tostring (stream["bound-id"]) == value) then
        return true
      end
    end
    return false
  end

  -- The session manager remembers a stream's target by application and
  -- gives it to the application's next stream: a format stream chosen for
  -- an earlier client is no target for a new one.
  local function clearRestoredTarget (metadata, id)
    for _, key in ipairs ({ "target.object", "target.node" }) do
      local value = metadata:find (id, key)
      if value ~= nil and isFormatStream (key, value) then
        metadata:set (id, key, nil, nil)
      end
    end
  end

  local function steer (client)
    local client_props = client.properties
    local metadata = lumeport_metadata_om:lookup ()
    if metadata == nil then return end
    local id = client["bound-id"]
    if lumeport_steered[id] then return end
    clearRestoredTarget (metadata, id)
    for camera in lumeport_cameras_om:iterate () do
      local camera_format = tonumber (camera.properties[CAMERA_FORMAT_KEY])
      if camera.state == "running" and camera_format ~= nil and
          targetsCamera (client_props, camera) then
        local offered = offeredFormats (client)
        if next (offered) == nil or offered[camera_format] then return end
        for stream in lumeport_format_streams_om:iterate () do
          local format = tonumber (stream.properties[FORMAT_KEY])
          if stream.properties[SOURCE_KEY] == camera.properties["node.name"] and
              format ~= nil and offered[format] then
            lumeport_steered[id] = true
            metadata:set (id, "target.object", "Spa:Id", stream.properties["object.serial"])
            Log.info (client, "camera streams another format: linked to " ..
                tostring (stream.properties["node.name"]))
            return
          end
        end
        return
      end
    end
  end

  lumeport_clients_om:connect ("object-added", function (_, client)
    local ok, problem = pcall (steer, client)
    if not ok then Log.warning (client, "not steered: " .. tostring (problem)) end
  end)

  lumeport_metadata_om:connect ("object-added", function (_, metadata)
    metadata:connect ("changed", function (_, subject, key, _, value)
      if (key ~= "target.object" and key ~= "target.node") or value == nil or
          lumeport_steered[subject] then
        return
      end
      local client = lumeport_clients_om:lookup {
        Constraint { "bound-id", "=", subject, type = "gobject" },
      }
      if client ~= nil and isFormatStream (key, value) then
        local ok, problem = pcall (steer, client)
        if not ok then Log.warning (client, "not steered: " .. tostring (problem)) end
      end
    end)
  end)

  -- The target goes with the client.
  local function forget (client)
    local id = client["bound-id"]
    if not lumeport_steered[id] then return end
    lumeport_steered[id] = nil
    local metadata = lumeport_metadata_om:lookup ()
    if metadata ~= nil then metadata:set (id, "target.object", nil, nil) end
  end

  lumeport_clients_om:connect ("object-removed", function (_, client)
    pcall (forget, client)
  end)

  lumeport_metadata_om:activate ()
  lumeport_cameras_om:activate ()
  lumeport_format_streams_om:activate ()
  lumeport_clients_om:activate ()
end

local ok, problem = pcall (setUp)
if not ok then
  Log.warning ("camera format steering disabled: " .. tostring (problem))
end
